#include "base/background.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace velto {
namespace {

// Never destroyed: detached workers may still finish while the process
// exits, and must not notify a condition variable already gone.
struct Workers {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};
Workers& workers() {
  static Workers* all = new Workers;
  return *all;
}

}  // namespace

void spawn_background(std::function<void()> job) {
  Workers& w = workers();
  {
    std::lock_guard lock(w.mutex);
    ++w.running;
  }
  try {
    std::thread([&w, job = std::move(job)] {
      job();
      std::lock_guard lock(w.mutex);
      if (--w.running == 0) w.idle.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Failed to start worker thread: %s\n", error.what());
    std::abort();
  }
}

bool wait_for_background(std::chrono::milliseconds timeout) {
  Workers& w = workers();
  std::unique_lock lock(w.mutex);
  return w.idle.wait_for(lock, timeout, [&w] { return w.running == 0; });
}

}  // namespace velto
