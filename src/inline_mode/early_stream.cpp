/*
 * Buffers a background transformation's output until a consumer attaches, then forwards it
 * directly; one mutex orders the worker's callbacks against attach and drop.
 */
#include "inline_mode/early_stream.hpp"

#include "base/background.hpp"

namespace velto {

std::shared_ptr<EarlyStream> EarlyStream::start(InlineTransformer transformer, TransformRequest request) {
  auto stream = std::make_shared<EarlyStream>(std::move(request));
  // The captured shared pointer keeps the stream alive until the transformer returns, even if the
  // caller lets go of it.
  spawn_background([stream, transformer = std::move(transformer)] {
    Result result = transformer(stream->request_, [&stream](const std::string& piece) { stream->on_piece(piece); });
    stream->on_result(std::move(result));
  });
  return stream;
}

void EarlyStream::on_piece(const std::string& piece) {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  if (attached_) {
    piece_sink_(piece);
  } else {
    pieces_.push_back(piece);
  }
}

void EarlyStream::on_result(Result result) {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  if (attached_) {
    result_sink_(result);
  } else {
    result_ = std::move(result);
  }
}

bool EarlyStream::attach(PieceSink on_piece, ResultSink on_result) {
  std::lock_guard lock(mutex_);
  if (dropped_ || attached_) return false;
  attached_ = true;
  piece_sink_ = std::move(on_piece);
  result_sink_ = std::move(on_result);
  // Replayed under the lock, so a piece arriving now waits its turn; a sink must not call attach
  // or drop on this stream.
  for (const std::string& piece : pieces_) piece_sink_(piece);
  pieces_.clear();
  if (result_) result_sink_(*result_);
  return true;
}

void EarlyStream::drop() {
  std::lock_guard lock(mutex_);
  // The transformer keeps running; its later pieces and result are discarded on arrival.
  dropped_ = true;
  pieces_.clear();
  result_.reset();
}

}  // namespace velto
