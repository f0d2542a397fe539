/*
 * Turns a streamed body into text pieces. Incoming bytes collect in a buffer, complete lines are
 * cut from it, and each line goes to the translation or the rewrite path chosen at construction.
 * Both paths end in one function that extends the result and calls the callback. The translation
 * path also remembers the last event name between lines, so line order matters there.
 */
#include "translator/answer_reader.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace velto::translator {
namespace {

using Json = nlohmann::json;

// Text after a field prefix such as "data:", trimmed; nullopt without the prefix.
std::optional<std::string_view> field(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return trim_whitespace(line.substr(prefix.size()));
}

// A string member that may be missing or null; false when it has another type.
bool optional_string(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

AnswerReader::AnswerReader(AnswerForm form, PieceCallback on_piece) : form_(form), on_piece_(std::move(on_piece)) {}

void AnswerReader::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start);
    if (newline == std::string::npos) break;
    // The view points into buffer_, so nothing is erased until the loop ends; the callback runs
    // inside this loop and must not feed the same reader.
    const std::string_view line(buffer_.data() + start, newline - start);
    // Advanced before the line is handled, so a terminator is consumed too. With "a\nb" buffered,
    // start becomes 2 and "b" stays for the next read.
    start = newline + 1;
    if (!handle_line(line)) break;
  }
  buffer_.erase(0, start);
}

bool AnswerReader::handle_line(std::string_view raw) {
  const std::string decoded = decode_utf8_lossy(raw);
  const std::string_view line = trim_whitespace(decoded);
  if (form_ == AnswerForm::Translation) {
    if (is_translation_terminator(line)) return false;
    handle_translation(line);
    return true;
  }
  const auto data = field(line, "data:");
  if (!data) return true;
  if (*data == "[DONE]") return false;
  handle_rewrite(*data);
  return true;
}

bool AnswerReader::is_translation_terminator(std::string_view line) const {
  // The event name is not cleared here, so further data lines also terminate until an empty line
  // or another event.
  return event_type_ == "response.completed" && line.starts_with("data:");
}

void AnswerReader::handle_translation(std::string_view line) {
  if (line.empty()) {
    event_type_.clear();
    return;
  }
  if (const auto type = field(line, "event:")) {
    event_type_ = std::string(*type);
    return;
  }
  const auto data = field(line, "data:");
  if (!data || event_type_ != "response.output_text.delta") return;
  const Json parsed = Json::parse(*data, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  std::string delta;
  // A missing or null delta leaves the string empty, and add_piece drops it.
  if (!optional_string(parsed, "delta", delta)) return;
  add_piece(std::move(delta));
}

void AnswerReader::handle_rewrite(std::string_view data) {
  const Json parsed = Json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  const auto choices = parsed.find("choices");
  if (choices == parsed.end() || !choices->is_array()) return;
  // Every choice must be well formed, though only the first one counts.
  std::string first_content;
  for (std::size_t i = 0; i < choices->size(); ++i) {
    const Json& choice = (*choices)[i];
    if (!choice.is_object()) return;
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return;
    std::string content;
    if (!optional_string(*delta, "content", content)) return;
    if (i == 0) first_content = std::move(content);
  }
  add_piece(std::move(first_content));
}

void AnswerReader::add_piece(std::string piece) {
  if (piece.empty()) return;
  accumulated_ += piece;
  // Updated before the callback, which therefore sees its own piece in accumulated().
  has_pieces_ = true;
  if (on_piece_) on_piece_(piece);
}

}  // namespace velto::translator
