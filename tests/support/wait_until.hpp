#pragma once
// Waiting in tests, with a bound in real time: for a background thread, a
// child process or a desktop to come round.
#include <chrono>
#include <functional>
#include <thread>

namespace velto::testing {

// Asks `done` every `poll` until it holds or `bound` passes; asks once more
// at the end, so a slow last answer still counts.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(5000),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

}  // namespace velto::testing
