/*
 * Every job gets a thread and an entry in a shared list guarded by one mutex; the job's wrapper
 * marks its entry done under that mutex and wakes waiters. Finished entries are unlinked under the
 * lock, but their threads are joined after it is released, because a finishing thread needs the
 * same mutex to report.
 */
#include "app/task_runner.hpp"

namespace velto {

TaskRunner::~TaskRunner() {
  // Swapping a list keeps its nodes in place, so the Task references held by running threads stay
  // valid after the move.
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) {
    if (task.thread.joinable()) task.thread.join();
  }
}

void TaskRunner::reap_finished_locked(std::list<std::thread>& finished) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      finished.push_back(std::move(it->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::spawn(std::function<void()> job) {
  std::list<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    reap_finished_locked(finished);
    Task& task = tasks_.emplace_back();
    // The reference to the new entry survives later insertions and erasures, which a vector would
    // not allow.
    task.thread = std::thread([this, &task, job = std::move(job)] {
      job();
      std::lock_guard inner(mutex_);
      task.done = true;
      idle_.notify_all();
    });
  }
  for (std::thread& thread : finished) thread.join();
}

void TaskRunner::wait_idle() {
  std::list<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
      for (const Task& task : tasks_) {
        if (!task.done) return false;
      }
      return true;
    });
    reap_finished_locked(finished);
  }
  for (std::thread& thread : finished) thread.join();
}

std::size_t TaskRunner::running() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Task& task : tasks_) count += task.done ? 0 : 1;
  return count;
}

}  // namespace velto
