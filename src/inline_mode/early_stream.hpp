#pragma once
// A transformation started before anyone knows whether it will be shown.
// Reading a line through accessibility has no side effect, so the second
// release of a double tap reads it and starts the request at once, while the
// double-tap decision is still open: when the decision falls, the flow
// attaches to the stream and the pieces that arrived meanwhile reach the
// panel first. A third tap (the popup) drops it: nothing of it is ever shown.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inline_mode/accessible_line.hpp"
#include "inline_mode/state.hpp"

namespace velto {

class EarlyStream {
 public:
  using Result = std::expected<std::string, std::string>;
  using PieceSink = std::function<void(const std::string& piece)>;
  using ResultSink = std::function<void(const Result& result)>;

  // Runs the transformer on a background thread of its own.
  static std::shared_ptr<EarlyStream> start(InlineTransformer transformer, TransformRequest request);

  const TransformRequest& request() const { return request_; }
  // Hands the pieces that arrived so far, then every later one, to on_piece,
  // and the result once to on_result: what is already there on the calling
  // thread, the rest on the stream's thread. False when it was dropped.
  bool attach(PieceSink on_piece, ResultSink on_result);
  // Nothing of the stream goes anywhere from now on.
  void drop();

  explicit EarlyStream(TransformRequest request) : request_(std::move(request)) {}

 private:
  void on_piece(const std::string& piece);
  void on_result(Result result);

  const TransformRequest request_;
  std::mutex mutex_;  // held while a sink runs, so pieces keep their order
  std::vector<std::string> pieces_;
  std::optional<Result> result_;
  PieceSink piece_sink_;
  ResultSink result_sink_;
  bool attached_ = false;
  bool dropped_ = false;
};

// What the second tap started: the line it read and the stream of its text.
struct EarlyStart {
  AccessibleLine line;
  std::shared_ptr<EarlyStream> stream;
  std::uint64_t started_at = 0;  // clock reading
};

}  // namespace velto
