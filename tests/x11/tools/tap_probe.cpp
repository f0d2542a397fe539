// Runs the X11 event tap for a while with a callback that only counts, and
// prints the CPU time the process used: the listener's cost while idle and
// while the user types. Used by tests/x11/measure_listener.sh.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/linux/x11/desktop.hpp"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  velto::X11DesktopOptions options;
  auto desktop = velto::make_x11_desktop(options);
  std::atomic<long> events{0};
  std::thread tap([&] {
    auto ran = desktop->input_tap().run([&](const velto::InputEvent&) {
      ++events;
      return velto::TapDecision::Pass;
    });
    if (!ran) std::fprintf(stderr, "tap failed: %s\n", ran.error().c_str());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // setup is not measured
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  getrusage(RUSAGE_SELF, &after);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  const double used = cpu(after) - cpu(before);
  std::printf("events %ld, cpu %.1f ms over %.1f s = %.3f %%\n", events.load(), used * 1000, wall, 100.0 * used / wall);
  std::fflush(stdout);
  std::_Exit(0);  // the tap thread runs for the life of the process
}
