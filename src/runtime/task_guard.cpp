#include "runtime/task_guard.h"

#include <cxxabi.h>

#include <cstdio>
#include <exception>

#include "util/fatal.h"

namespace vandrel {

void run_guarded(const std::function<void()>& task) {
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
}

}  // namespace vandrel
