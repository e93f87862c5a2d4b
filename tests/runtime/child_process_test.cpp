/*
 * Tests start_detached. The child must lead a session of its own and hold only descriptors 0, 1
 * and 2, even though the test has a file and a socket pair open, and it must be collected when it
 * ends so that no zombie is left. It must also pass each argument exactly as given, and report a
 * program that is not there as an error carrying the system message.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "runtime/process_descriptors.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Waits until the process is gone and collected, within `bound`.
bool gone(pid_t pid, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // A zombie keeps its /proc entry, so the entry disappears only once the process has been
  // collected.
  while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(StartDetached, TheChildGetsOnlyTheStandardStreamsAndASessionOfItsOwn) {
  // Descriptors opened carelessly, as a library might: a file and a socket pair.
  test::TempDir folder;
  const auto document = folder.path() / "secret.pdf";
  const int file = ::open(document.c_str(), O_RDWR | O_CREAT, 0600);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GE(file, 0);

  auto pid = start_detached("/bin/sleep", {"30"});
  ASSERT_TRUE(pid) << pid.error();
  test::wait_until_asleep(*pid);
  const auto inherited = test::descriptors_of(*pid);
  // getsid returning the child's own pid means the child leads a new session.
  EXPECT_EQ(::getsid(*pid), *pid);
  std::vector<int> numbers;
  for (const auto& entry : inherited) numbers.push_back(entry.first);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));

  // Its end is collected without us: no zombie is left.
  ::kill(*pid, SIGTERM);
  EXPECT_TRUE(gone(*pid, 5s));
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(StartDetached, GivesTheArgumentsAndFailsForAProgramThatIsNotThere) {
  test::TempDir folder;
  const auto marker = folder.path() / "ran";
  // With sh -c, the argument "sh" becomes $0, so "two words" arrives as the single argument $1 and
  // the marker path as $2.
  auto pid = start_detached("/bin/sh", {"-c", "echo \"$1\" > \"$2\"", "sh", "two words", marker});
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(gone(*pid, 5s));
  std::ifstream written(marker);
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "two words");

  auto missing = start_detached(folder.path() / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
      << missing.error();
}

}  // namespace
}  // namespace vandrel
