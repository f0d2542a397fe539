#include "platform/linux/atspi/thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace velto::atspi {

struct AccessibilityThread::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread::id id;
  // Jobs handed over, in order. Kept under a lock of this program's own
  // rather than carried in GLib's sources: what a job holds is then handed
  // over visibly (to the thread sanitizer as well, which cannot see GLib's
  // own locks).
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;

  // On the thread: runs the jobs queued so far.
  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->jobs.empty()) return G_SOURCE_REMOVE;
        job = std::move(impl->jobs.front());
        impl->jobs.pop_front();
      }
      job();
    }
  }
};

namespace {

// One handed-over job and whether it has finished, shared by the waiter and
// the thread (either may be the last to hold it).
struct Handover {
  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

}  // namespace

AccessibilityThread::AccessibilityThread() : impl_(new Impl) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  Impl* impl = impl_;
  std::thread([impl, &started] {
    g_main_context_push_thread_default(impl->context);
    started.set_value(std::this_thread::get_id());
    g_main_loop_run(impl->loop);
  }).detach();
  impl_->id = id.get();
}

AccessibilityThread& AccessibilityThread::instance() {
  static AccessibilityThread* thread = new AccessibilityThread();
  return *thread;
}

bool AccessibilityThread::is_current() const { return std::this_thread::get_id() == impl_->id; }

void AccessibilityThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
  }
  // One drain per job at most; a drain that finds the queue empty ends.
  g_main_context_invoke(impl_->context, &Impl::drain, impl_);
}

bool AccessibilityThread::run_within(std::function<void()> job, std::chrono::milliseconds bound) {
  if (is_current()) {
    job();
    return true;
  }
  auto handover = std::make_shared<Handover>();
  handover->job = std::move(job);
  post([handover] {
    handover->job();
    std::lock_guard lock(handover->mutex);
    handover->finished = true;
    handover->finished_cv.notify_all();
  });
  std::unique_lock lock(handover->mutex);
  return handover->finished_cv.wait_for(lock, bound, [&] { return handover->finished; });
}

}  // namespace velto::atspi
