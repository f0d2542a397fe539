/*
 * Backs the shared clock with the standard library: readings come from the system's wall clock,
 * and waits block the calling thread.
 */
#include "base/clock.hpp"

#include <thread>

namespace velto {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_millis() override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Before the epoch the count is negative and the unsigned cast would wrap it.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velto
