/*
 * Keeps one thread per spawned task, each with a shared finished flag. Every spawn, and the
 * destructor, first joins and drops the tasks whose flag is set, so the list does not grow with
 * finished threads. join_all drains the list in rounds.
 */
#include "runtime/runtime.h"

#include <algorithm>

#include "runtime/task_guard.h"

namespace vandrel {

Runtime::~Runtime() {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  // Detaching lets running threads outlive the object; a joinable std::thread destroyed with the
  // vector would call std::terminate.
  for (auto& task : tasks_) task.thread.detach();
}

void Runtime::spawn(std::function<void()> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), finished] {
    run_guarded(task);
    finished->store(true);
  });
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  tasks_.push_back(Task{std::move(thread), std::move(finished)});
}

void Runtime::join_all() {
  for (;;) {
    std::vector<Task> running;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      // Joined without the lock, so tasks may spawn more meanwhile; the next round of the loop
      // takes those.
      running.swap(tasks_);
    }
    for (auto& task : running) task.thread.join();
  }
}

void Runtime::reap_finished_locked() {
  auto done = std::partition(tasks_.begin(), tasks_.end(),
                             [](const Task& task) { return !task.finished->load(); });
  for (auto it = done; it != tasks_.end(); ++it) it->thread.join();
  tasks_.erase(done, tasks_.end());
}

}  // namespace vandrel
