#pragma once

// Runs the program's long-lived tasks, each on a thread of its own.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vandrel {

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Waits for no task: one still running is left to end with the process (the upload worker
  // never ends by itself). A Runtime lives as long as its tasks use it, in the program until
  // end_process.
  ~Runtime();

  // Starts `task` at once on a new thread. An exception that leaves a task is a fatal error of
  // that task alone: its message ("unknown exception" for one that is no std::exception) goes to
  // the standard error stream and to report_fatal_error, the task ends and the rest of the
  // program runs on.
  void spawn(std::function<void()> task);
  // Starts blocking work (file or device access) that must not hold up a task.
  void spawn_blocking(std::function<void()> work) { spawn(std::move(work)); }
  // Waits for every task started so far, including those they start meanwhile.
  void join_all();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reap_finished_locked();

  std::mutex mutex_;
  std::vector<Task> tasks_;
};

}  // namespace vandrel
