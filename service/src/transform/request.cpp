/*
 * Turns a JSON body into a TransformRequest or into one error text. parse_transform_request()
 * checks the members in a fixed order and returns at the first problem, so a body with several
 * faults reports just one. string_member() fetches each member, and its value is moved into the
 * request once its own checks have passed.
 */
#include "transform/request.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

// A missing member and one of another type give different errors. Null and numbers count as the
// second; nothing is converted to a string.
std::expected<std::string, std::string> string_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return std::unexpected(std::string("Missing field: ") + key);
  if (!it->is_string()) return std::unexpected(std::string("Field must be a string: ") + key);
  return it->get<std::string>();
}

bool is_language_code(std::string_view code) {
  // The form alone is checked, not whether the language exists: "pt-BR" passes, "pt BR" fails on
  // the space.
  if (code.empty() || code.size() > 16) return false;
  return std::all_of(code.begin(), code.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Line breaks and tabs may shape an instruction; other control characters
// have no place in one (nor in a prompt it goes into).
bool valid_instruction(std::string_view text) {
  // The limit counts bytes: 500 two-byte UTF-8 letters just fit. The unsigned char below keeps
  // bytes from 0x80 up from turning negative and counting as control characters.
  if (text.size() > kMaxInstructionBytes) return false;
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; });
}

}  // namespace

std::expected<TransformRequest, std::string> parse_transform_request(TransformKind kind, std::string_view body) {
  // With exceptions switched off, bad JSON comes back as a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("Invalid JSON body");
  if (!doc.is_object()) return std::unexpected("Body must be a JSON object");

  TransformRequest request;
  request.kind = kind;
  auto text = string_member(doc, "text");
  if (!text) return std::unexpected(text.error());
  request.text = std::move(*text);
  auto language = string_member(doc, "target_language");
  if (!language) return std::unexpected(language.error());
  if (!is_language_code(*language)) return std::unexpected("Invalid target_language: " + *language);
  request.target_language = std::move(*language);

  // For a translation, mode and style are not looked at and stay empty.
  if (kind == TransformKind::rewrite) {
    auto mode = string_member(doc, "mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "rewrite" && *mode != "both") return std::unexpected("Invalid mode: " + *mode);
    request.mode = std::move(*mode);
    auto style = string_member(doc, "style");
    if (!style) return std::unexpected(style.error());
    if (std::ranges::find(kRewriteStyles, std::string_view(*style)) == std::end(kRewriteStyles))
      return std::unexpected("Invalid style: " + *style);
    request.style = std::move(*style);
  }
  // A missing member and an empty string both mean no instruction; null is an error.
  if (doc.contains("instruction")) {
    auto instruction = string_member(doc, "instruction");
    if (!instruction) return std::unexpected(instruction.error());
    if (!valid_instruction(*instruction)) return std::unexpected(std::string("Invalid instruction"));
    request.instruction = std::move(*instruction);
  }
  return request;
}

}  // namespace velto::service
