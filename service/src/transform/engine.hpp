// The transformation engines behind one interface. An engine validates what it
// can before the answer starts (so a refusal is a plain HTTP error), then hands
// out the result piece by piece.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transform/request.hpp"

namespace velto::service {

struct Config;

struct EngineError {
  int status = 500;  // HTTP status to answer with
  std::string message;
};

class PieceStream {
 public:
  virtual ~PieceStream() = default;
  // Blocks until the next piece is ready. nullopt: the result is complete.
  // An error ends the stream early (the HTTP layer then aborts the answer).
  virtual std::expected<std::optional<std::string>, std::string> next() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view name() const = 0;
  virtual std::expected<std::unique_ptr<PieceStream>, EngineError> start(const TransformRequest& request) = 0;
};

// Splits text into pieces of at most `code_points` UTF-8 code points, never
// cutting a multi-byte sequence.
std::vector<std::string> split_pieces(std::string_view text, std::size_t code_points);

// Streams precomputed pieces with a pause between two of them.
class PrecomputedPieceStream final : public PieceStream {
 public:
  PrecomputedPieceStream(std::vector<std::string> pieces, std::chrono::milliseconds delay)
      : pieces_(std::move(pieces)), delay_(delay) {}
  std::expected<std::optional<std::string>, std::string> next() override;

 private:
  std::vector<std::string> pieces_;
  std::chrono::milliseconds delay_;
  std::size_t next_ = 0;
};

// Builds the engine named `name` ("echo", "apertium", "openai") from the config.
std::expected<std::unique_ptr<Engine>, std::string> make_engine(std::string_view name, const Config& config);

}  // namespace velto::service
