// Waiting in tests that run the program's core on the headless shell: the
// shell queues main-thread jobs, and a test runs them while it waits.
#pragma once

#include <chrono>
#include <thread>

#include "base/background.hpp"
#include "platform/fake/headless_shell.hpp"

namespace velto::testing {

// Runs the shell's main-thread jobs until the condition holds (real time,
// at most 5 s); false when it never did.
template <typename Condition>
bool run_main_jobs_until(HeadlessShell& shell, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    shell.run_pending();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Every background worker finished and every window job it queued ran.
inline bool settle_main_jobs(HeadlessShell& shell) {
  const bool idle = run_main_jobs_until(shell, [] { return wait_for_background(std::chrono::milliseconds(0)); });
  shell.run_pending();
  return idle;
}

}  // namespace velto::testing
