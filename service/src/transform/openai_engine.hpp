// Any OpenAI-compatible upstream (api.openai.com, llama.cpp's server, Ollama,
// ...): one streaming chat completion per request, with a system prompt per
// mode and rewrite style. Pieces are passed on as they arrive. The upstream
// key goes only into the request's Authorization header; with no key there is
// no such header.
//
// At start the engine lists the server's models (GET <base>/models) and says
// in one log line whether the configured model is there. A model the server
// does not offer is answered with an error naming what it offers; a server
// not answering yet is asked again at each request and every few seconds in
// the background (the log says when it answers), so the service starts before
// its model server does. A server that lists no models is used unchecked.
//
// All transfers run on one thread of the engine's (libcurl's multi interface);
// the HTTP side only leaves callbacks and never waits on them.
#pragma once

#include "config.hpp"
#include "transform/engine.hpp"

namespace velto::service {

class UpstreamTransfers;
class ModelCheck;

class OpenAiEngine final : public Engine {
 public:
  // Fails on a base_url that is no http(s) address.
  static std::expected<std::unique_ptr<OpenAiEngine>, std::string> create(OpenAiEngineConfig config);
  ~OpenAiEngine() override;
  std::string_view name() const override { return "openai"; }
  void start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) override;

 private:
  explicit OpenAiEngine(OpenAiEngineConfig config);
  void start_chat(std::string body, Executor executor, std::function<void(StartResult)> done);

  OpenAiEngineConfig config_;  // base_url: the API base (api_base_url)
  std::string authorization_;  // the header line, empty without a key
  // Destroyed after the transfers' thread has stopped.
  std::unique_ptr<ModelCheck> models_;
  std::unique_ptr<UpstreamTransfers> transfers_;
};

}  // namespace velto::service
