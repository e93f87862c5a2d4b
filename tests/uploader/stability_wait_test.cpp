/*
 * Tests how long wait_until_stable watches a file before returning its size. FakeClock records
 * every sleep it is asked for, and in manual mode a SleepDriver thread runs a callback between
 * sleeps to grow or delete the file. The cases pin down the 1.5 s check interval and the deadline
 * just past 120 s for empty or still-growing files. They also cover failure when the file is
 * missing or vanishes, and skipping the wait for a file whose change time is already more than one
 * interval old.
 */
#include "uploader/stability_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "uploader/sleep_driver.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::SleepDriver;

void append(const std::filesystem::path& path, const std::string& content) {
  // Append mode creates the file if needed, so append(path, "") leaves an empty file.
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

TEST(WaitUntilStable, ASteadyFileIsStableAfterOneCheck) {
  test::TempDir dir;
  const auto path = dir.path() / "scan.pdf";
  append(path, "%PDF");
  FakeClock clock;
  const auto size = wait_until_stable(clock, path);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 4u);
  // One 1.5 s sleep followed by an unchanged size is enough to call the file stable.
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{1500ms});
}

TEST(WaitUntilStable, AnEmptyFileIsCheckedUntilTheDeadlineHasPassed) {
  test::TempDir dir;
  const auto path = dir.path() / "empty.pdf";
  append(path, "");
  FakeClock clock;
  const auto size = wait_until_stable(clock, path);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 0u);
  // 1.5 s apart until the clock is past 120 s: 81 checks after the first.
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(81, 1500ms));
  // 81 sleeps of 1.5 s make 121.5 s, the first check past the 120 s deadline.
  EXPECT_EQ(clock.elapsed(), 121500ms);
}

TEST(WaitUntilStable, AGrowingFileIsTakenAsItIsAtTheDeadline) {
  test::TempDir dir;
  const auto path = dir.path() / "growing.pdf";
  append(path, "x");
  FakeClock clock(FakeClock::Mode::kManual);
  // Every sleep adds one byte, so no two checks ever see the same size.
  SleepDriver driver(clock, [&](auto) {
    append(path, "x");
    return true;
  });
  const auto size = wait_until_stable(clock, path);
  ASSERT_TRUE(size);
  // One byte at the start plus one per sleep over 81 sleeps gives 82 bytes.
  EXPECT_EQ(*size, 82u);
  EXPECT_EQ(clock.sleeps().size(), 81u);
}

TEST(WaitUntilStable, SettlesOnceTheFileStopsGrowing) {
  test::TempDir dir;
  const auto path = dir.path() / "growing.pdf";
  append(path, "x");
  FakeClock clock(FakeClock::Mode::kManual);
  int checks = 0;
  SleepDriver driver(clock, [&](auto) {
    // Only the first three sleeps add a byte, giving 1 + 3 = 4 bytes, so the fourth sleep is the
    // first that sees no change.
    if (++checks <= 3) append(path, "x");
    return true;
  });
  const auto size = wait_until_stable(clock, path);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 4u);
  EXPECT_EQ(clock.sleeps().size(), 4u);
}

TEST(WaitUntilStable, FailsWhenTheFileGoesAwayOrWasNeverThere) {
  test::TempDir dir;
  FakeClock clock;
  // A file that does not exist fails at the first look, before any sleep.
  EXPECT_FALSE(wait_until_stable(clock, dir.path() / "missing.pdf"));
  EXPECT_TRUE(clock.sleeps().empty());

  const auto path = dir.path() / "removed.pdf";
  append(path, "x");
  FakeClock manual(FakeClock::Mode::kManual);
  // remove returns true once it has deleted the file, so the sleep ends and the next check fails
  // to find it.
  SleepDriver driver(manual, [&](auto) { return std::filesystem::remove(path); });
  EXPECT_FALSE(wait_until_stable(manual, path));
  EXPECT_EQ(manual.sleeps().size(), 1u);
}

// The file's change time, after its modification time was set `modified` from now (when given).
Clock::UtcTime changed_at(const std::filesystem::path& path,
                          std::optional<Clock::Duration> modified) {
  if (modified) {
    const auto at = std::chrono::system_clock::now() + *modified;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    // UTIME_OMIT leaves the access time alone, and the second entry sets the modification time. By
    // POSIX, the change time also moves to the real current time.
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // st_ctim is the inode's status change time, which is set by writes and by utimensat. The caller
  // sets the fake clock relative to this value.
  const auto ns = std::chrono::seconds(status.st_ctim.tv_sec) +
                  std::chrono::nanoseconds(status.st_ctim.tv_nsec);
  return Clock::UtcTime(std::chrono::duration_cast<Clock::UtcTime::duration>(ns));
}

TEST(WaitUntilStable, AFileUntouchedForLongerThanACheckIsNotWaitedFor) {
  struct Case {
    const char* what;
    std::string content;
    Clock::Duration first_check;              // after the file's change time
    std::optional<Clock::Duration> modified;  // the modification time, from now
    size_t sleeps;
  };
  const std::vector<Case> cases = {
      {"untouched for 10 s", "%PDF", 10s, std::nullopt, 0},
      {"untouched for just over a check", "%PDF", 1500ms + 1us, std::nullopt, 0},
      {"untouched for exactly a check", "%PDF", 1500ms, std::nullopt, 1},
      {"changed a moment ago", "%PDF", 200ms, std::nullopt, 1},
      // A copy keeps an old modification time; its change time tells it is new.
      {"modified long ago, changed a moment ago", "%PDF", 200ms, -24h, 1},
      {"modification time in the future", "%PDF", 10s, 1h, 1},
      {"empty and untouched for long", "", 1h, std::nullopt, 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto path = dir.path() / "scan.pdf";
    append(path, c.content);
    FakeClock clock;
    // The fake clock's UTC time is placed `first_check` after the file's change time, which sets
    // how old the file looks at the first check. For example, at exactly 1500ms one sleep still
    // happens, while 1500ms + 1us skips it. An empty file or a future modification time is still
    // waited for.
    clock.set_utc(changed_at(path, c.modified) + c.first_check);
    const auto size = wait_until_stable(clock, path);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, c.content.size());
    EXPECT_EQ(clock.sleeps().size(), c.sleeps);
  }
}

}  // namespace
}  // namespace vandrel
