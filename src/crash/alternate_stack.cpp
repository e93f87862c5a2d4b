#include "crash/alternate_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

namespace vandrel {

namespace {

constexpr size_t kAltStackSize = 256 * 1024;

// Set up on the thread, given back by the thread-exit destructors (a return from the thread's
// routine or pthread_exit).
struct AlternateStack {
  void* memory = MAP_FAILED;

  AlternateStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    memory =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) == 0) return;
    ::munmap(memory, kAltStackSize);
    memory = MAP_FAILED;
  }

  ~AlternateStack() {
    if (memory == MAP_FAILED) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kAltStackSize);
  }
};

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction next_create() {
  static const auto next = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

// Not noexcept and without a catch: an exception that leaves the routine must find no handler
// here, so that std::terminate still sees the thrower's frames.
void* start_with_alternate_stack(void* start) {
  const ThreadStart thread = *static_cast<ThreadStart*>(start);
  std::free(start);
  add_alternate_signal_stack();
  return thread.routine(thread.argument);
}

}  // namespace

void add_alternate_signal_stack() {
  thread_local AlternateStack stack;
  (void)stack;
}

}  // namespace vandrel

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
  using namespace vandrel;
  const auto next = next_create();
  if (next == nullptr) return EAGAIN;
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return next(thread, attributes, routine, argument);
  *start = {routine, argument};
  const int error = next(thread, attributes, start_with_alternate_stack, start);
  if (error != 0) std::free(start);
  return error;
}
