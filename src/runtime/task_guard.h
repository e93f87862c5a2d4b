#pragma once

// The one rule for what leaves a task: tasks, and the scheduler's jobs, run under it.

#include <functional>

namespace vandrel {

// Runs `task`. An exception that leaves it is a fatal error of that task alone: its message
// ("unknown exception" for one that is no std::exception) goes to the standard error stream and
// to report_fatal_error, and the caller goes on, also when the report itself fails (a failed
// allocation ends the task alone). Cancelling or leaving the thread goes through.
void run_guarded(const std::function<void()>& task);

}  // namespace vandrel
