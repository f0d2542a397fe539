// Runs the asynchronous engines in a test: the test's I/O runs until an
// engine answers.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transform/engine.hpp"

namespace velto::service {

inline boost::asio::io_context& test_io() {
  static boost::asio::io_context io;
  return io;
}

template <typename Result, typename Begin>
Result run_until_answered(Begin begin) {
  auto& io = test_io();
  std::optional<Result> got;
  auto guard = std::make_shared<decltype(boost::asio::make_work_guard(io))>(boost::asio::make_work_guard(io));
  begin([&got, guard](Result r) {
    got = std::move(r);
    guard->reset();
  });
  io.restart();
  io.run();
  return std::move(*got);
}

inline StartResult start_now(Engine& engine, const TransformRequest& request) {
  return run_until_answered<StartResult>(
      [&](auto done) { engine.start(request, test_io().get_executor(), std::move(done)); });
}

// Every piece of a stream, and the error that ended it early, if any.
struct Drained {
  std::vector<std::string> pieces;
  std::optional<std::string> error;
  std::string text() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

inline Drained drain_all(PieceStream& stream) {
  Drained out;
  while (true) {
    auto piece = run_until_answered<PieceResult>([&](auto done) { stream.next(std::move(done)); });
    if (!piece) {
      out.error = piece.error();
      return out;
    }
    if (!*piece) return out;
    out.pieces.push_back(**piece);
  }
}

// The whole text of a stream that must end without an error.
inline std::string drain(PieceStream& stream, std::vector<std::string>* pieces = nullptr) {
  Drained out = drain_all(stream);
  EXPECT_FALSE(out.error) << *out.error;
  if (pieces) *pieces = out.pieces;
  return out.text();
}

}  // namespace velto::service
