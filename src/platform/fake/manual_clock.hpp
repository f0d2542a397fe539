#pragma once
// A clock for tests. In auto-advance mode every sleep moves the time forward
// at once, so flows run instantly while their delays stay measurable. In
// blocking mode a sleep waits until the test advances the time past it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/clock.hpp"

namespace velto {

class ManualClock final : public Clock {
 public:
  enum class Mode { AutoAdvance, Blocking };

  explicit ManualClock(std::uint64_t start_millis = 1'700'000'000'000, Mode mode = Mode::AutoAdvance);

  std::uint64_t now_millis() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  void set_mode(Mode mode);
  // Moves the time forward (waking the sleepers whose time has come).
  void advance(std::chrono::milliseconds duration);
  // Sets the reading, also backwards (a clock that was put back).
  void set_now(std::uint64_t millis);
  // Threads blocked in sleep_for right now (blocking mode).
  int sleepers();
  // Waits (real time) until at least `count` threads sleep; false on timeout.
  bool wait_for_sleepers(int count, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t now_;
  Mode mode_;
  int sleepers_ = 0;
};

}  // namespace velto
