#pragma once
// Counts the owner changes of the CLIPBOARD and PRIMARY selections from
// XFixes selection notifications, on a connection and thread of its own, so
// the flows can wait for a copy or a selection to happen instead of sleeping
// a fixed time. Starts on first use; without XFixes the counts never move and
// every wait lasts its bound (the pauses the flows made before).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/selections.hpp"

namespace velto::x11 {

class SelectionWatch {
 public:
  explicit SelectionWatch(std::string display_name);
  ~SelectionWatch();
  SelectionWatch(const SelectionWatch&) = delete;
  SelectionWatch& operator=(const SelectionWatch&) = delete;

  std::uint64_t changes(SelectionKind kind);
  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound);

 private:
  // Subscribes (once) before answering: a change after a count was read is
  // never missed.
  void ensure_started();
  void loop(void* display, int wake_fd);

  std::string display_name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool stop_ = false;
  std::uint64_t clipboard_ = 0;
  std::uint64_t primary_ = 0;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace velto::x11
