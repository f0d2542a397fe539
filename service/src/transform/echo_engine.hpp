// The deterministic engine for tests and offline development. Its results:
//   translate                 "[<target_language>] <text>"
//   rewrite, mode "rewrite"   "[<style>] <text>"
//   rewrite, mode "both"      "[<style>,<target_language>] <text>"
// with "{<instruction>} " before the text when the request carries one,
// streamed in pieces of `piece_size` code points, the first at once, the
// following ones `delay_ms` apart.
#pragma once

#include "config.hpp"
#include "transform/engine.hpp"

namespace velto::service {

std::string echo_result(const TransformRequest& request);

class EchoEngine final : public Engine {
 public:
  explicit EchoEngine(EchoEngineConfig config) : config_(config) {}
  std::string_view name() const override { return "echo"; }
  void start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) override;

 private:
  EchoEngineConfig config_;
};

}  // namespace velto::service
