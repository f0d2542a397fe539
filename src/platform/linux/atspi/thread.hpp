#pragma once
// The one thread of the process that asks other applications accessibility
// questions. It owns a GLib main context of its own, pushed as its
// thread-default for its whole life: the accessibility bus connection made
// here delivers its signals (focus events) here, and its calls block this
// thread alone. An application that stops answering holds up this thread
// for at most one call's timeout, never the GTK main loop; callers on other
// threads hand a job over and wait for it with a bound.
#include <chrono>
#include <functional>

namespace velto::atspi {

class AccessibilityThread {
 public:
  // Started on first use; it lives as long as the process (jobs still queued
  // at exit may refer to it).
  static AccessibilityThread& instance();

  // Runs the job on this thread and waits for it at most `bound`; on the
  // thread itself it runs at once. False when the job did not finish in
  // time: it still runs later, so what it captures must stay valid on its own.
  bool run_within(std::function<void()> job, std::chrono::milliseconds bound);
  // Queues the job without waiting.
  void post(std::function<void()> job);
  bool is_current() const;

  AccessibilityThread(const AccessibilityThread&) = delete;
  AccessibilityThread& operator=(const AccessibilityThread&) = delete;

 private:
  AccessibilityThread();
  struct Impl;
  Impl* impl_;
};

}  // namespace velto::atspi
