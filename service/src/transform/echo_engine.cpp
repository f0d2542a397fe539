/*
 * Answers a transform request with its own text behind a bracketed tag, cut into pieces and handed
 * over as a ready-made stream.
 */
#include "transform/echo_engine.hpp"

namespace velto::service {

std::string echo_result(const TransformRequest& request) {
  // The trailing space belongs to this prefix, so a request without an instruction gets no double
  // space before its text.
  const std::string followed = request.instruction.empty() ? "" : "{" + request.instruction + "} ";
  if (request.kind == TransformKind::translate) return "[" + request.target_language + "] " + followed + request.text;
  if (request.mode == "both")
    return "[" + request.style + "," + request.target_language + "] " + followed + request.text;
  return "[" + request.style + "] " + followed + request.text;
}

void EchoEngine::start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) {
  done(std::make_unique<PrecomputedPieceStream>(split_pieces(echo_result(request), config_.piece_size),
                                                std::chrono::milliseconds(config_.delay_ms), executor));
}

}  // namespace velto::service
