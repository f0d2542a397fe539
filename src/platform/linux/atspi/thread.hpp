#pragma once
// The one thread of the process that talks to AT-SPI. libatspi is not
// thread-safe and dispatches its D-Bus connection (replies, focus events, its
// cache) on the main context it is given; that context is this thread's own,
// pushed as its thread-default, so an application that stops answering holds
// up this thread alone and never the GTK main loop. Callers on other threads
// hand a job over and wait for it with a bound.
#include <chrono>
#include <functional>

namespace velto::atspi {

class AccessibilityThread {
 public:
  // Started on first use; it lives as long as the process (libatspi
  // connects once per process and keeps its context).
  static AccessibilityThread& instance();

  // Runs the job on this thread and waits for it at most bound; on the thread
  // itself it runs at once. False when the job did not finish in time: it
  // still runs later, so what it captures must stay valid on its own.
  bool run_within(std::function<void()> job, std::chrono::milliseconds bound);
  // Queues the job without waiting (releasing what only this thread may touch).
  void post(std::function<void()> job);
  bool is_current() const;
  // The thread's main context (a GMainContext*), for libatspi.
  void* context() const;

  AccessibilityThread(const AccessibilityThread&) = delete;
  AccessibilityThread& operator=(const AccessibilityThread&) = delete;

 private:
  AccessibilityThread();
  struct Impl;
  Impl* impl_;
};

}  // namespace velto::atspi
