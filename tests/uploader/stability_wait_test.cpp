#include "uploader/stability_wait.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "uploader/sleep_driver.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::SleepDriver;

void append(const std::filesystem::path& path, const std::string& content) {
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
  EXPECT_EQ(clock.elapsed(), 121500ms);
}

TEST(WaitUntilStable, AGrowingFileIsTakenAsItIsAtTheDeadline) {
  test::TempDir dir;
  const auto path = dir.path() / "growing.pdf";
  append(path, "x");
  FakeClock clock(FakeClock::Mode::kManual);
  SleepDriver driver(clock, [&](auto) {
    append(path, "x");
    return true;
  });
  const auto size = wait_until_stable(clock, path);
  ASSERT_TRUE(size);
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
  EXPECT_FALSE(wait_until_stable(clock, dir.path() / "missing.pdf"));
  EXPECT_TRUE(clock.sleeps().empty());

  const auto path = dir.path() / "removed.pdf";
  append(path, "x");
  FakeClock manual(FakeClock::Mode::kManual);
  SleepDriver driver(manual, [&](auto) { return std::filesystem::remove(path); });
  EXPECT_FALSE(wait_until_stable(manual, path));
  EXPECT_EQ(manual.sleeps().size(), 1u);
}

}  // namespace
}  // namespace vandrel
