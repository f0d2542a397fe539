// Any OpenAI-compatible upstream: one streaming chat completion per request,
// with a system prompt per mode and rewrite style. Pieces are passed on as they
// arrive. The upstream key goes only into the request's Authorization header.
// All transfers run on one thread of the engine's (libcurl's multi interface);
// the HTTP side only leaves callbacks and never waits on them.
#pragma once

#include "config.hpp"
#include "transform/engine.hpp"

namespace velto::service {

class UpstreamTransfers;

std::string system_prompt(const TransformRequest& request);

// The content of one upstream "data:" line, or nullopt when it carries none.
std::optional<std::string> upstream_piece(std::string_view data_line);

class OpenAiEngine final : public Engine {
 public:
  explicit OpenAiEngine(OpenAiEngineConfig config);
  ~OpenAiEngine() override;
  std::string_view name() const override { return "openai"; }
  void start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) override;

 private:
  OpenAiEngineConfig config_;
  std::unique_ptr<UpstreamTransfers> transfers_;
};

}  // namespace velto::service
