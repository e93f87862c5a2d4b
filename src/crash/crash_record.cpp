/*
 * Records fatal errors in a line-oriented text format, by two routes. On a fatal signal,
 * on_fatal_signal writes the record straight to record_fd with write-based output only, reading
 * the breadcrumb ring and any text that on_terminate left in fatal_message before it aborted; it
 * then re-raises the signal with its default action. record_fatal_error instead builds a
 * CrashRecord in memory for errors the process survives. parse_crash_record reads the written text
 * back.
 */
#include "crash/crash_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "crash/alternate_stack.h"
#include "crash/stack_frames.h"
#include "crash/throw_trace.h"

namespace vandrel {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kNameSize = 48;
constexpr size_t kMessageSize = 512;

// Everything the handler reads lives in fixed storage, written before any crash.
struct Slot {
  int64_t time_ms;
  char event[kNameSize];
};
// A ring of kMaxBreadcrumbs slots: next is the slot to write and count is how many slots hold
// data; busy guards both of them and the slots.
struct CrumbRing {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  Slot slots[kMaxBreadcrumbs];
  size_t next = 0;
  size_t count = 0;
};
CrumbRing crumbs;
int record_fd = -1;
char fatal_message[kMessageSize];
// Set by the first thread that enters the signal handler, so only one record is written.
std::atomic<bool> handling{false};

int64_t now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- async-signal-safe output ---

void put(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    // A failed write, including one to record_fd while it is still -1, drops the rest of the text
    // instead of retrying.
    if (n <= 0) return;
    text += n;
    size -= size_t(n);
  }
}
void put(int fd, const char* text) { put(fd, text, std::strlen(text)); }
void put_number(int fd, uint64_t value, int base) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  if (base == 16) put(fd, "0x");
  put(fd, digits, size_t(end - digits));
}

void copy_file_to(const char* path, int fd) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put(fd, chunk, size_t(n));
  }
  ::close(in);
}

// The handler cannot wait for the flag: if it interrupted this thread inside add_breadcrumb, the
// flag would never clear, so the crumbs are left out instead.
void write_crumbs(int fd) {
  if (crumbs.busy.test_and_set(std::memory_order_acquire)) return;  // taken mid-update
  // Index of the oldest crumb: with next 3 and a full ring of 100, first is (3+100-100)%100 = 3;
  // with next 5 and count 5, it is 0.
  const size_t first = (crumbs.next + kMaxBreadcrumbs - crumbs.count) % kMaxBreadcrumbs;
  for (size_t i = 0; i < crumbs.count; ++i) {
    const Slot& slot = crumbs.slots[(first + i) % kMaxBreadcrumbs];
    put(fd, "crumb ");
    put_number(fd, uint64_t(slot.time_ms), 10);
    put(fd, " ");
    put(fd, slot.event);
    put(fd, "\n");
  }
  crumbs.busy.clear(std::memory_order_release);
}

void on_fatal_signal(int signal, siginfo_t*, void* signal_context) {
  if (handling.exchange(true)) {
    // Another thread is recording its crash and will end the process.
    for (;;) ::pause();
  }
  const int fd = record_fd;
  uint64_t frames[kMaxFrames];
  const int count = interrupted_frames(signal_context, frames);
  put(fd, "signal ");
  put_number(fd, uint64_t(signal), 10);
  put(fd, "\nthread ");
  put_number(fd, uint64_t(::syscall(SYS_gettid)), 10);
  put(fd, "\ntime ");
  put_number(fd, uint64_t(now_ms()), 10);
  put(fd, "\n");
  if (fatal_message[0] != '\0') {
    put(fd, "message ");
    put(fd, fatal_message);
    put(fd, "\n");
  }
  write_crumbs(fd);
  for (int i = 0; i < count; ++i) {
    put(fd, "frame ");
    put_number(fd, frames[i], 16);
    put(fd, "\n");
  }
  // The maps line must come last, because parse_crash_record treats everything after it as the
  // map.
  put(fd, "maps\n");
  copy_file_to("/proc/self/maps", fd);

  // The signal then ends the process as it would have without us.
  struct sigaction fallback {};
  // The signal stays blocked while this handler runs, so the raised signal is delivered with the
  // default action once the handler returns.
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

// Keeps the exception's text for the record of the abort that follows.
[[noreturn]] void on_terminate() {
  std::string text = "uncaught exception";
  // An exception that does not derive from std::exception keeps the bare "uncaught exception"
  // text.
  if (auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (...) {
    }
  } else {
    text = "std::terminate called";
  }
  // One line in the record.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // At most size-1 bytes are copied into zero-initialized storage, so the last byte stays zero;
  // the SIGABRT from abort then makes the handler write this text.
  std::strncpy(fatal_message, text.c_str(), sizeof fatal_message - 1);
  std::abort();
}

std::string sanitized_event(std::string_view event) {
  std::string name;
  for (char c : event) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // Stops at the first character that is not a letter, digit or "_", and keeps at most 47 so
    // that the name and its terminating zero fit a Slot: "upload-done" gives "upload".
    if (!plain || name.size() + 1 >= kNameSize) break;
    name += c;
  }
  return name;
}

}  // namespace

void add_breadcrumb(std::string_view event) {
  const std::string name = sanitized_event(event);
  if (name.empty()) return;
  while (crumbs.busy.test_and_set(std::memory_order_acquire)) {
  }
  Slot& slot = crumbs.slots[crumbs.next];
  slot.time_ms = now_ms();
  std::memcpy(slot.event, name.c_str(), name.size() + 1);
  crumbs.next = (crumbs.next + 1) % kMaxBreadcrumbs;
  // Once the ring is full, count stays at kMaxBreadcrumbs and each new crumb overwrites the
  // oldest.
  if (crumbs.count < kMaxBreadcrumbs) ++crumbs.count;
  crumbs.busy.clear(std::memory_order_release);
}

std::vector<Breadcrumb> breadcrumbs() {
  std::vector<Breadcrumb> out;
  while (crumbs.busy.test_and_set(std::memory_order_acquire)) {
  }
  const size_t first = (crumbs.next + kMaxBreadcrumbs - crumbs.count) % kMaxBreadcrumbs;
  for (size_t i = 0; i < crumbs.count; ++i) {
    const Slot& slot = crumbs.slots[(first + i) % kMaxBreadcrumbs];
    out.push_back({slot.time_ms, slot.event});
  }
  crumbs.busy.clear(std::memory_order_release);
  return out;
}

CrashRecord record_fatal_error(std::string_view message) {
  CrashRecord record;
  record.thread = int64_t(::syscall(SYS_gettid));
  record.time_ms = now_ms();
  record.message = std::string(message);
  record.breadcrumbs = breadcrumbs();
  // Inside the catch of an exception, the frames of its throw; else the caller's.
  record.frames = handled_exception_frames();
  if (record.frames.empty()) {
    uint64_t frames[kMaxFrames];
    const int count = collect_frames(frames);
    record.frames.assign(frames, frames + count);
  }
  std::ifstream maps("/proc/self/maps");
  record.maps.assign(std::istreambuf_iterator<char>(maps), {});
  return record;
}

void install_crash_handlers(int fd) {
  // record_fd is set first, so the handlers installed below already see the descriptor.
  record_fd = fd;
  prepare_unwinding();
  add_alternate_signal_stack();
  keep_throw_traces();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK runs the handler on the thread's alternate stack, so a thread whose stack
  // overflowed can still be recorded.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  std::set_terminate(on_terminate);
}

CrashRecord parse_crash_record(std::string_view text) {
  CrashRecord record;
  // A number that does not parse reads as 0, and a leading "0x" is dropped for hex frames.
  auto number = [](std::string_view digits, int base) {
    if (base == 16 && digits.starts_with("0x")) digits.remove_prefix(2);
    uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return value;
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    // A line without a space gives the whole line as the key and an empty value; unknown keys,
    // such as error, are skipped.
    const std::string_view value =
        space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    if (key == "maps") {
      record.maps = std::string(text);
      break;
    }
    if (key == "signal") record.signal = int(number(value, 10));
    if (key == "thread") record.thread = int64_t(number(value, 10));
    if (key == "time") record.time_ms = int64_t(number(value, 10));
    if (key == "message") record.message = std::string(value);
    if (key == "frame") record.frames.push_back(number(value, 16));
    // Crumb names pass through sanitized_event again, so only letters, digits and "_" reach the
    // report; a crumb line without a second space is dropped.
    if (key == "crumb") {
      const size_t gap = value.find(' ');
      if (gap != std::string_view::npos)
        record.breadcrumbs.push_back(
            {int64_t(number(value.substr(0, gap), 10)), sanitized_event(value.substr(gap + 1))});
    }
  }
  return record;
}

}  // namespace vandrel
