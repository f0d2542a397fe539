#include "transform/answer_forms.hpp"

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

// Engines may hand back bytes that are not valid UTF-8 (a child process, an
// upstream); they are replaced rather than failing the whole answer.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string translation_piece_event(std::string_view piece) {
  nlohmann::json data = {{"type", "response.output_text.delta"}, {"delta", std::string(piece)}};
  return "event: response.output_text.delta\ndata: " + compact(data) + "\n\n";
}

std::string translation_end_event() {
  return "event: response.completed\ndata: {\"type\":\"response.completed\"}\n\n";
}

std::string rewrite_piece_event(std::string_view piece) {
  nlohmann::json data = {
      {"object", "chat.completion.chunk"},
      {"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", std::string(piece)}}}}})}};
  return "data: " + compact(data) + "\n\n";
}

std::string rewrite_end_event() { return "data: [DONE]\n\n"; }

}  // namespace velto::service
