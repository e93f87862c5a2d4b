/*
 * Runs start-up work on one pthread with a fixed 8 MiB stack and blocks until that thread ends.
 * run is the thread's entry point and end_after_panic is its exit path, so an exception from the
 * work never crosses back to the caller.
 */
#include "context/builder_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "util/fatal.h"

namespace vandrel {
namespace {

[[noreturn]] void end_after_panic(const char* what) {
  std::fprintf(stderr, "the generated application context panicked during creation%s%s\n",
               what ? ": " : "", what ? what : "");
  std::fflush(stderr);
  // stderr is flushed by hand first because _Exit skips atexit handlers and static destructors and
  // need not flush open streams.
  std::_Exit(101);
}

void* run(void* argument) {
  try {
    (*static_cast<const std::function<void()>*>(argument))();
  } catch (const std::exception& error) {
    end_after_panic(error.what());
  } catch (...) {
    end_after_panic(nullptr);
  }
  return nullptr;
}

}  // namespace

void run_on_builder_thread(const std::function<void()>& work) {
  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  if (failed == 0) {
    failed = pthread_attr_setstacksize(&attributes, kBuilderStackSize);
    pthread_t thread{};
    if (failed == 0) {
      // The caller's `work` outlives the thread because of the join below; run only reads it
      // through a const pointer.
      failed =
          pthread_create(&thread, &attributes, &run, const_cast<std::function<void()>*>(&work));
    }
    // Destroyed whether or not creation succeeded; a created thread does not depend on the
    // attribute object afterwards.
    pthread_attr_destroy(&attributes);
    if (failed == 0) {
      pthread_join(thread, nullptr);
      return;
    }
  }
  // failed holds the first nonzero code from init, setstacksize or create.
  throw FatalError(std::string("unable to create thread with 8MiB stack: ") +
                   std::strerror(failed));
}

}  // namespace vandrel
