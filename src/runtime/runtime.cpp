#include "runtime/runtime.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "util/fatal.h"

namespace vandrel {

Runtime::~Runtime() {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  for (auto& task : tasks_) task.thread.detach();
}

void Runtime::spawn(std::function<void()> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), finished] {
    try {
      task();
    } catch (const std::exception& error) {
      // Reported here, inside the catch, where the crash reporter still finds the throw's trace.
      std::fprintf(stderr, "fatal error in a task: %s\n", error.what());
      report_fatal_error(error.what());
    } catch (const abi::__forced_unwind&) {
      throw;  // the thread is being cancelled or left through pthread_exit: not an error
    } catch (...) {
      std::fprintf(stderr, "fatal error in a task: unknown exception\n");
      report_fatal_error("unknown exception");
    }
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
