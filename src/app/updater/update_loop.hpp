#pragma once
// The hourly update loop: one check at once, then one every interval, until
// stopped. Each failed check is logged and retried at the next turn. The loop
// holds no lock while it checks or waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "app/updater/updater.hpp"

namespace velto::updater {

inline constexpr std::chrono::seconds kCheckInterval{3600};

class UpdateLoop {
 public:
  // Waits for the interval; false when the loop should end instead.
  using Wait = std::function<bool(std::chrono::seconds interval, std::stop_token stop)>;

  // Starts the loop's thread; `err` receives the failure lines. Without a
  // `wait`, the loop sleeps the interval, waking early only to stop.
  UpdateLoop(Updater& updater, std::function<void(std::string_view line)> err,
             std::chrono::seconds interval = kCheckInterval, Wait wait = {});
  UpdateLoop(const UpdateLoop&) = delete;
  UpdateLoop& operator=(const UpdateLoop&) = delete;
  // Stops the loop and waits for a check in progress to end.
  ~UpdateLoop();

 private:
  void run(std::stop_token stop);

  Updater& updater_;
  std::function<void(std::string_view)> err_;
  std::chrono::seconds interval_;
  Wait wait_;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_;
  std::jthread thread_;
};

}  // namespace velto::updater
