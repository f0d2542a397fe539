#pragma once
// Short-lived background threads of the flows (inline workers, delayed
// clipboard restores). Each runs detached; the count of running ones lets a
// host or a test wait until every flow has finished.
#include <chrono>
#include <functional>

namespace velto {

// Starts the job on a new thread. A thread that cannot be started is fatal,
// as for every worker of the program.
void spawn_background(std::function<void()> job);

// Waits (real time) until no background job runs; false on timeout.
bool wait_for_background(std::chrono::milliseconds timeout);

}  // namespace velto
