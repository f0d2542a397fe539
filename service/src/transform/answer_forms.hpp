// The two server-sent-event forms the program reads: the translation form
// (response.output_text.delta events ended by response.completed) and the
// rewrite form (chat-completion chunks ended by "data: [DONE]"). Each function
// gives one complete event, written to the client as one chunk.
#pragma once

#include <string>
#include <string_view>

#include "transform/request.hpp"

namespace velto::service {

std::string translation_piece_event(std::string_view piece);
std::string translation_end_event();
std::string rewrite_piece_event(std::string_view piece);
std::string rewrite_end_event();

inline std::string piece_event(TransformKind kind, std::string_view piece) {
  return kind == TransformKind::translate ? translation_piece_event(piece) : rewrite_piece_event(piece);
}
inline std::string end_event(TransformKind kind) {
  return kind == TransformKind::translate ? translation_end_event() : rewrite_end_event();
}

}  // namespace velto::service
