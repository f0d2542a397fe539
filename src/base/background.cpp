#include "base/background.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace velto {
namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
int g_running = 0;

}  // namespace

void spawn_background(std::function<void()> job) {
  {
    std::lock_guard lock(g_mutex);
    ++g_running;
  }
  try {
    std::thread([job = std::move(job)] {
      job();
      std::lock_guard lock(g_mutex);
      if (--g_running == 0) g_idle.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Failed to start worker thread: %s\n", error.what());
    std::abort();
  }
}

bool wait_for_background(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  return g_idle.wait_for(lock, timeout, [] { return g_running == 0; });
}

}  // namespace velto
