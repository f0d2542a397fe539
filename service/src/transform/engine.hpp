// The transformation engines behind one interface. An engine validates what it
// can before the answer starts (so a refusal is a plain HTTP error), then hands
// out the result piece by piece. Both steps are asynchronous: an engine never
// holds a thread while it waits (a timer, a child process, an upstream).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "transform/request.hpp"

namespace velto::service {

struct Config;

struct EngineError {
  int status = 500;  // HTTP status to answer with
  std::string message;
};

using Executor = boost::asio::any_io_executor;
using PieceResult = std::expected<std::optional<std::string>, std::string>;

class PieceStream {
 public:
  virtual ~PieceStream() = default;
  // Calls `done` once, on the stream's executor, with the next piece; nullopt:
  // the result is complete. An error ends the stream early (the HTTP layer
  // then aborts the answer). Destroying the stream cancels a pending call.
  virtual void next(std::function<void(PieceResult)> done) = 0;
};

using StartResult = std::expected<std::unique_ptr<PieceStream>, EngineError>;

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view name() const = 0;
  // Calls `done` once, on `executor`, with the stream of the result or a refusal.
  virtual void start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) = 0;
};

// Splits text into pieces of at most `code_points` UTF-8 code points, never
// cutting a multi-byte sequence.
std::vector<std::string> split_pieces(std::string_view text, std::size_t code_points);

// Streams precomputed pieces, the first at once, then one per `delay`
// (waiting on a timer, not a thread).
class PrecomputedPieceStream final : public PieceStream {
 public:
  PrecomputedPieceStream(std::vector<std::string> pieces, std::chrono::milliseconds delay, Executor executor)
      : pieces_(std::move(pieces)), delay_(delay), executor_(executor), timer_(executor) {}
  void next(std::function<void(PieceResult)> done) override;

 private:
  std::vector<std::string> pieces_;
  std::chrono::milliseconds delay_;
  Executor executor_;
  boost::asio::steady_timer timer_;
  std::size_t next_ = 0;
};

// Builds the engine named `name` ("echo", "apertium", "openai") from the config.
std::expected<std::unique_ptr<Engine>, std::string> make_engine(std::string_view name, const Config& config);

}  // namespace velto::service
