#pragma once
// The asynchronous runtime of the command surface: every task runs on a thread
// of its own, so a task that waits without limit (a sign-in callback that
// never comes) never holds up another. Tasks are joined when the runner is
// destroyed; the program itself ends with the process and never gets there.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velto {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner();

  // Starts the job on a new thread and returns at once.
  void spawn(std::function<void()> job);
  // Blocks until no task is running (hosts that run one command at a time).
  void wait_idle();
  std::size_t running() const;

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void reap_finished_locked(std::list<std::thread>& finished);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Task> tasks_;
};

}  // namespace velto
