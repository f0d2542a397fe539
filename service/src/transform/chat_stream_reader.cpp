#include "transform/chat_stream_reader.hpp"

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

// An event or a whole answer larger than this is no chat chunk: it is dropped
// rather than held (a chunk is a few hundred bytes; a whole completion that
// ignored "stream" is the text of one answer).
constexpr std::size_t kMaxEventBytes = 256 * 1024;
constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxErrorText = 300;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {  // no overlongs, no surrogates
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {  // no overlongs, nothing beyond U+10FFFF
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  }
  if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// A server's text as a log line or an error answer can carry it: valid UTF-8
// (U+FFFD for what is not) and cut short at a character.
std::string cut(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    const std::size_t taken = length ? length : 1;
    if (out.size() + (length ? length : 3) > kMaxErrorText) return out + "...";
    if (length)
      out.append(text.substr(0, length));
    else
      out += "\xEF\xBF\xBD";
    text.remove_prefix(taken);
  }
  return out;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The choice a chunk carries for the first (only) answer asked for.
const nlohmann::json* first_choice(const nlohmann::json& chunk) {
  const auto* choices = member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  for (const auto& choice : *choices)
    if (const auto* index = member(choice, "index"); index && *index == 0) return &choice;
  return &(*choices)[0];
}

}  // namespace

std::string upstream_error_text(const nlohmann::json& error) {
  if (error.is_string()) return cut(error.get_ref<const std::string&>());
  if (const auto* message = member(error, "message"); message && message->is_string())
    return cut(message->get_ref<const std::string&>());
  return cut(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string upstream_error_message(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  for (const char* key : {"error", "message", "detail"})
    if (const auto* value = member(parsed, key)) return upstream_error_text(*value);
  return cut(trimmed(body));
}

void ChatStreamReader::feed(std::string_view bytes, std::vector<std::string>& pieces) {
  if (shape_ == Shape::unknown) {
    // SSE lines never start with "{": a body that does is one JSON document.
    // Blank bytes before the first line decide nothing (and are blank lines).
    while (!bytes.empty() && is_blank(bytes.front())) bytes.remove_prefix(1);
    if (bytes.empty()) return;
    shape_ = bytes.front() == '{' ? Shape::document : Shape::events;
  }
  if (shape_ == Shape::document) {
    if (document_.size() + bytes.size() > kMaxDocumentBytes) {
      report("the model server's answer is too large");
      return;
    }
    document_.append(bytes);
    return;
  }
  while (!bytes.empty() && !ended()) {
    if (after_cr_ && bytes.front() == '\n') bytes.remove_prefix(1);
    after_cr_ = false;
    const auto end = bytes.find_first_of("\r\n");
    append_to_line(bytes.substr(0, end));
    if (end == std::string_view::npos) return;
    after_cr_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
    const std::string line = std::move(line_);
    const bool oversized = line_oversized_;
    line_.clear();
    line_oversized_ = false;
    if (!oversized) handle_line(line, pieces);
  }
}

void ChatStreamReader::finish(std::vector<std::string>& pieces) {
  if (ended()) return;
  if (shape_ == Shape::document) {
    const auto answer = nlohmann::json::parse(document_, nullptr, false);
    const auto* choice = first_choice(answer);
    const auto* message = choice ? member(*choice, "message") : nullptr;
    const auto* content = message ? member(*message, "content") : nullptr;
    if (const auto* error = member(answer, "error")) return report(upstream_error_text(*error));
    if (!content || !content->is_string()) return report("the model server's answer is no chat completion");
    if (!content->get_ref<const std::string&>().empty()) pieces.push_back(content->get<std::string>());
    read_any_ = finished_ = true;
    return;
  }
  if (!line_.empty() && !line_oversized_) {
    const std::string line = std::move(line_);
    line_.clear();
    handle_line(line, pieces);
  }
  if (!ended()) handle_line("", pieces);  // the last event's missing blank line
}

void ChatStreamReader::append_to_line(std::string_view bytes) {
  if (line_oversized_) return;
  if (line_.size() + bytes.size() > kMaxEventBytes) {
    line_oversized_ = true;  // dropped whole at its end
    line_.clear();
    return;
  }
  line_.append(bytes);
}

void ChatStreamReader::handle_line(std::string_view line, std::vector<std::string>& pieces) {
  if (line.empty()) {  // the end of an event
    if (data_pending_ && data_.size() <= kMaxEventBytes) dispatch(data_, pieces);
    data_.clear();
    data_pending_ = false;
    event_.clear();
    return;
  }
  if (line.front() == ':') return;  // a comment: keep-alives
  const auto colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    if (!data_pending_) {
      // Each chunk is one line of JSON: it is read at once, without waiting
      // for the blank line (which some servers leave out between chunks).
      const auto alone = trimmed(value);
      if (alone == "[DONE]") return dispatch(alone, pieces);
      if (auto chunk = nlohmann::json::parse(alone, nullptr, false); !chunk.is_discarded())
        return dispatch(alone, chunk, pieces);
      data_ = value;
      data_pending_ = true;
    } else if (data_.size() <= kMaxEventBytes) {  // beyond: the event is dropped
      data_ += '\n';
      data_ += value;
    }
  } else if (field == "event") {
    event_ = value;
  } else if (field == "error") {  // llama.cpp's server: "error: {...}"
    const auto parsed = nlohmann::json::parse(value, nullptr, false);
    report(parsed.is_discarded() ? cut(trimmed(value)) : upstream_error_text(parsed));
  }
}

void ChatStreamReader::report(std::string error) {
  error_ = error.empty() ? "the model server reported an error" : std::move(error);
}

void ChatStreamReader::dispatch(std::string_view data, std::vector<std::string>& pieces) {
  data = trimmed(data);
  if (data == "[DONE]") {
    read_any_ = done_ = true;
    return;
  }
  dispatch(data, nlohmann::json::parse(data, nullptr, false), pieces);
}

void ChatStreamReader::dispatch(std::string_view data, const nlohmann::json& chunk, std::vector<std::string>& pieces) {
  if (event_ == "error") return report(chunk.is_discarded() ? cut(trimmed(data)) : upstream_error_text(chunk));
  if (chunk.is_discarded()) return;
  read_any_ = true;
  handle_chunk(chunk, pieces);
}

void ChatStreamReader::handle_chunk(const nlohmann::json& chunk, std::vector<std::string>& pieces) {
  if (const auto* error = member(chunk, "error")) return report(upstream_error_text(*error));
  const auto* choice = first_choice(chunk);
  if (!choice) return;  // the usage chunk, or no chunk at all
  if (const auto* delta = member(*choice, "delta")) {
    const auto* content = member(*delta, "content");
    if (content && content->is_string() && !content->get_ref<const std::string&>().empty())
      pieces.push_back(content->get<std::string>());
  }
  if (member(*choice, "finish_reason")) finished_ = true;
}

}  // namespace velto::service
