/*
 * Starts a thread in four ways, a standard thread, a raw pthread, a pthread that ends by
 * pthread_exit and a GLib thread. For each it checks that the thread had an alternate signal stack
 * enabled and that the stack's memory was unmapped once the thread was joined.
 */
#include "crash/alternate_stack.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vandrel {
namespace {

// What a thread saw of its alternate signal stack.
struct Seen {
  bool enabled = false;
  void* base = nullptr;
};

// Has the pthread start signature so every starter can run it; passing a null new stack only
// queries, and a disabled stack leaves Seen at its defaults.
void* probe(void* out) {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
    *static_cast<Seen*>(out) = {true, current.ss_sp};
  return nullptr;
}

bool mapped(void* address) {
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  // mincore takes a page-aligned address and fails for unmapped memory, so success means the page
  // is still mapped; with 4096-byte pages 0x1234 rounds down to 0x1000.
  return ::mincore(reinterpret_cast<void*>(uintptr_t(address) & ~(page - 1)), page, &resident) == 0;
}

TEST(AlternateStack, EveryThreadHasOneForItsLifeWhoeverStartsIt) {
  const struct {
    std::string starter;
    std::function<void(Seen*)> run;  // starts a thread that probes, and waits for its end
  } cases[] = {
      {"std::thread", [](Seen* seen) { std::thread([seen] { probe(seen); }).join(); }},
      {"pthread_create",
       [](Seen* seen) {
         pthread_t thread;
         ASSERT_EQ(pthread_create(&thread, nullptr, probe, seen), 0);
         pthread_join(thread, nullptr);
       }},
      {"pthread_exit",
       [](Seen* seen) {
         pthread_t thread;
         ASSERT_EQ(pthread_create(
                       &thread, nullptr,
                       [](void* out) -> void* {
                         probe(out);
                         pthread_exit(nullptr);
                       },
                       seen),
                   0);
         pthread_join(thread, nullptr);
       }},
      // A library's call: GLib's own pthread_create reference.
      {"g_thread_new", [](Seen* seen) { g_thread_join(g_thread_new("probe", probe, seen)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starter);
    Seen seen;
    c.run(&seen);
    ASSERT_TRUE(seen.enabled);
    EXPECT_FALSE(mapped(seen.base)) << "given back when the thread ended";
  }
}

}  // namespace
}  // namespace vandrel
