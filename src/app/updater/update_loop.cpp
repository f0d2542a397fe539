/*
 * Runs update checks on a background thread, the first at once and the next after each wait, until
 * the object is destroyed. A failed check is reported and does not end the loop.
 */
#include "app/updater/update_loop.hpp"

namespace velto::updater {

UpdateLoop::UpdateLoop(Updater& updater, std::function<void(std::string_view)> err, std::chrono::seconds interval,
                       Wait wait)
    : updater_(updater), err_(std::move(err)), interval_(interval), wait_(std::move(wait)) {
  if (!err_) err_ = [](std::string_view) {};
  if (!wait_) {
    wait_ = [this](std::chrono::seconds duration, std::stop_token stop) {
      std::unique_lock lock(sleep_mutex_);
      // Nothing else is waited for: only a stop request ends the sleep early.
      sleep_.wait_for(lock, stop, duration, [] { return false; });
      return !stop.stop_requested();
    };
  }
  // Started last, because run uses the callbacks set above.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

UpdateLoop::~UpdateLoop() {
  // The stop request wakes the default wait, but a check in progress finishes before join returns.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void UpdateLoop::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (auto checked = updater_.check_for_updates(); !checked) err_("Failed to check for updates: " + checked.error());
    if (!wait_(interval_, stop)) break;
  }
}

}  // namespace velto::updater
