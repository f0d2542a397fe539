#pragma once
// Every wait and every clock reading of the flows goes through a Clock, so
// tests can run the flows instantly on a manual clock and still check delays.
#include <chrono>
#include <cstdint>

namespace velto {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock in milliseconds since the Unix epoch (0 before the epoch).
  virtual std::uint64_t now_millis() = 0;
  // Blocks the calling thread for the duration (a manual clock advances instead).
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock: system_clock for readings, this_thread::sleep_for for waits.
Clock& system_clock();

}  // namespace velto
