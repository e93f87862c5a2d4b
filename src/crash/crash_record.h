#pragma once

// The raw record of a fatal error, as text: what happened, the thread's frames as addresses,
// the breadcrumbs and the process's memory map, from which the symbols are resolved afterwards.
//
//   signal 11                 or: error (a fatal error the process survives)
//   thread 4242
//   time 1765881901123        (milliseconds since 1970, UTC)
//   message uncaught exception: ...
//   crumb 1765881900000 uploaded
//   frame 0x55d0c0ffee10      (innermost first)
//   maps
//   ...the lines of /proc/self/maps...

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

struct Breadcrumb {
  int64_t time_ms = 0;
  std::string event;
};

struct CrashRecord {
  int signal = 0;  // 0: a fatal error that the process survived
  int64_t thread = 0;
  int64_t time_ms = 0;
  std::string message;
  std::vector<Breadcrumb> breadcrumbs;
  std::vector<uint64_t> frames;
  std::string maps;
};

// Reads a record; a damaged one gives what could be read (no frames, for example).
CrashRecord parse_crash_record(std::string_view text);

// The record of a fatal error on the calling thread, now: its frames (inside the catch of an
// exception, those of its throw; else from the caller of this function), the breadcrumbs kept so
// far and the memory map.
CrashRecord record_fatal_error(std::string_view message);

// The breadcrumbs, at most the last kMaxBreadcrumbs, oldest first. An event name is kept only
// as far as it is made of letters, digits and "_" (names, never paths or keys).
inline constexpr size_t kMaxBreadcrumbs = 100;
void add_breadcrumb(std::string_view event);
std::vector<Breadcrumb> breadcrumbs();

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT for every thread, and an
// alternate signal stack for the calling thread (threads started later get theirs as they start).
// The handler does only async-signal-safe work: it writes the record of the signal to `fd`
// (opened beforehand) and then lets the signal end the process as it would have. Also makes
// std::terminate record the exception's text in the record of the abort that follows, and each
// throw keep its trace for record_fatal_error.
void install_crash_handlers(int fd);

}  // namespace vandrel
