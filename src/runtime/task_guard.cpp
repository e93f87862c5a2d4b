#include "runtime/task_guard.h"

#include <cxxabi.h>

#include <cstdio>
#include <exception>

#include "util/fatal.h"

namespace vandrel {

namespace {

// Tells of a task's fatal error. The telling may itself fail (a report is written while memory
// is short, say); that failure ends here, so the error stays the task's alone.
void report(const char* message) noexcept {
  std::fprintf(stderr, "fatal error in a task: %s\n", message);
  try {
    report_fatal_error(message);
  } catch (...) {
    std::fprintf(stderr, "the fatal error could not be reported\n");
  }
}

}  // namespace

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    // Reported here, inside the catch, where the crash reporter still finds the throw's trace.
    report(error.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is being cancelled or left through pthread_exit: not an error
  } catch (...) {
    report("unknown exception");
  }
}

}  // namespace vandrel
