/*
 * Tests write_all and send_all, both run by one parameterized test on one end of a UNIX socket
 * pair, and send_all alone against a closed peer and a bad descriptor. Pair closes the ends still
 * open when it goes, and close_reader marks its end -1 so the destructor does not close it twice.
 */
#include "util/write_all.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Incremented by the SIGUSR1 handler on the writer thread while the main thread reads it, so it is
// atomic.
std::atomic<int> interruptions{0};

void count_interruption(int) { ++interruptions; }

struct Pair {
  int ends[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~Pair() {
    for (const int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  void close_reader() {
    ::close(ends[1]);
    ends[1] = -1;
  }
};

struct Writer {
  const char* name;
  std::function<int(int, std::string_view)> write;
};

void PrintTo(const Writer& w, std::ostream* out) { *out << w.name; }

class WholeBuffer : public ::testing::TestWithParam<Writer> {};

// A buffer far larger than the socket takes at once, written while a signal handler installed
// without SA_RESTART interrupts the blocked writer again and again: every byte arrives once and in
// order, through short writes and EINTR.
TEST_P(WholeBuffer, ArrivesWholeThroughShortWritesAndInterruptions) {
  struct sigaction action {};
  action.sa_handler = count_interruption;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;

  Pair pair;
  const int small = 4096;
  ::setsockopt(pair.ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string bytes(4 << 20, '\0');
  // Each byte depends on its index and its 4096-byte block, so a lost, repeated or reordered chunk
  // changes what arrives.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);

  std::promise<pthread_t> writer_thread;
  auto written = std::async(std::launch::async, [&] {
    // The main thread needs this id to aim pthread_kill at the writer thread.
    writer_thread.set_value(::pthread_self());
    const int error = GetParam().write(pair.ends[0], bytes);
    ::shutdown(pair.ends[0], SHUT_WR);
    return error;
  });
  const pthread_t writer = writer_thread.get_future().get();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(20ms);
    ::pthread_kill(writer, SIGUSR1);
  }
  std::string received;
  char chunk[65536];
  for (ssize_t n; (n = ::read(pair.ends[1], chunk, sizeof chunk)) > 0;)
    received.append(chunk, size_t(n));
  // Success is 0 and failure an errno value, as the EPIPE and EBADF cases below show.
  EXPECT_EQ(written.get(), 0);
  EXPECT_GE(interruptions.load(), 5);
  EXPECT_TRUE(received == bytes);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    WriteAll, WholeBuffer,
    ::testing::Values(
        Writer{"write_all", [](int fd, std::string_view b) { return write_all(fd, b); }},
        Writer{"send_all", [](int fd, std::string_view b) { return send_all(fd, b); }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(SendAll, APeerThatHasGoneIsAnErrorNotASignal) {
  // With SIGPIPE at its default, a write that raised it would end this test program.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &action, &previous), 0);
  Pair pair;
  pair.close_reader();
  EXPECT_EQ(send_all(pair.ends[0], "HTTP/1.1 404 Not Found\r\n\r\n"), EPIPE);
  EXPECT_EQ(send_all(-1, "x"), EBADF);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace vandrel
