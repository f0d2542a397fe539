#include "transform/answer_forms.hpp"

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < text.size() && byte(i) >= lo && byte(i) <= hi;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Appends `text` as a JSON string, escaped as the JSON library escapes it
// (short escapes where JSON has them, \u00XX for other control characters,
// everything else as it is). False, with `out` unchanged, when `text` is not
// well-formed UTF-8: the library then decides how to replace it.
bool append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence(text.substr(i));
    if (length == 0) {
      out.resize(start);
      return false;
    }
    const char c = text[i];
    if (length > 1 || (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\')) {
      out.append(text.substr(i, length));
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        }
      }
    }
    i += length;
  }
  out += '"';
  return true;
}

// Engines may hand back bytes that are not valid UTF-8 (a child process, an
// upstream); they are replaced rather than failing the whole answer.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Each event is written out by hand, in the JSON library's exact output (its
// keys in order), because it is made for every piece of every stream; text
// that is not well-formed UTF-8 goes through the library itself.
std::string translation_piece_event(std::string_view piece) {
  static constexpr std::string_view kStart = "event: response.output_text.delta\ndata: {\"delta\":";
  static constexpr std::string_view kEnd = ",\"type\":\"response.output_text.delta\"}\n\n";
  std::string out;
  out.reserve(kStart.size() + piece.size() + 8 + kEnd.size());
  out += kStart;
  if (!append_json_string(out, piece)) {
    nlohmann::json data = {{"type", "response.output_text.delta"}, {"delta", std::string(piece)}};
    return "event: response.output_text.delta\ndata: " + compact(data) + "\n\n";
  }
  out += kEnd;
  return out;
}

std::string translation_end_event() { return "event: response.completed\ndata: {\"type\":\"response.completed\"}\n\n"; }

std::string rewrite_piece_event(std::string_view piece) {
  static constexpr std::string_view kStart = "data: {\"choices\":[{\"delta\":{\"content\":";
  static constexpr std::string_view kEnd = "},\"index\":0}],\"object\":\"chat.completion.chunk\"}\n\n";
  std::string out;
  out.reserve(kStart.size() + piece.size() + 8 + kEnd.size());
  out += kStart;
  if (!append_json_string(out, piece)) {
    nlohmann::json data = {
        {"object", "chat.completion.chunk"},
        {"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", std::string(piece)}}}}})}};
    return "data: " + compact(data) + "\n\n";
  }
  out += kEnd;
  return out;
}

std::string rewrite_end_event() { return "data: [DONE]\n\n"; }

}  // namespace velto::service
