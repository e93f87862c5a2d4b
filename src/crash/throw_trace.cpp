#include "crash/throw_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "crash/stack_frames.h"

namespace vandrel {

namespace {

struct ThrowTrace {
  const void* object;
  const std::type_info* type;
  int count;
  uint64_t frames[kMaxFrames];
};
thread_local ThrowTrace last_throw;
std::atomic<bool> keeping{false};

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction next_throw() {
  static const auto next = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

// The complete object of the exception being handled, when it is a std::exception; a throw of
// anything else is known by its type only.
const void* handled_object() {
  try {
    throw;
  } catch (const std::exception& error) {
    return dynamic_cast<const void*>(&error);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

void keep_throw_traces() {
  (void)next_throw();  // looked up now rather than in a throw
  keeping.store(true);
}

std::vector<uint64_t> handled_exception_frames() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  const ThrowTrace& last = last_throw;
  if (type == nullptr || last.type == nullptr || *type != *last.type) return {};
  const void* object = handled_object();
  if (object != nullptr && object != last.object) return {};
  return {last.frames, last.frames + last.count};
}

}  // namespace vandrel

// The program's definition comes before the C++ runtime's in symbol lookup, so every throw of the
// process, from our code or from a shared library, passes here first and then goes on as before.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace vandrel;
  if (keeping.load(std::memory_order_relaxed)) {
    ThrowTrace& trace = last_throw;
    trace.object = object;
    trace.type = type;
    trace.count = collect_frames(trace.frames);
  }
  if (const auto next = next_throw()) next(object, type, destroy);
  std::abort();  // no C++ runtime to throw with
}
