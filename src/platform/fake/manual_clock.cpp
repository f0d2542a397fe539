/*
 * Keeps a simulated time behind one mutex, which sleeps either push forward themselves or wait on.
 * A change of the time, the mode or the sleeper count notifies the same condition variable, so it
 * wakes both sleeping threads and a test blocked in wait_for_sleepers().
 */
#include "platform/fake/manual_clock.hpp"

namespace velto {

ManualClock::ManualClock(std::uint64_t start_millis, Mode mode) : now_(start_millis), mode_(mode) {}

std::uint64_t ManualClock::now_millis() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  const auto ms = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  std::unique_lock lock(mutex_);
  if (mode_ == Mode::AutoAdvance) {
    now_ += ms;
    changed_.notify_all();
    return;
  }
  const std::uint64_t deadline = now_ + ms;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline || mode_ == Mode::AutoAdvance; });
  // A switch to AutoAdvance can end the wait early, so the rest of the sleep is added here: asleep
  // at 1000 for 500 and released at 1200, the clock goes to 1500.
  if (now_ < deadline) now_ = deadline;
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  changed_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += static_cast<std::uint64_t>(duration.count());
  changed_.notify_all();
}

void ManualClock::set_now(std::uint64_t millis) {
  std::lock_guard lock(mutex_);
  now_ = millis;
  changed_.notify_all();
}

int ManualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

}  // namespace velto
