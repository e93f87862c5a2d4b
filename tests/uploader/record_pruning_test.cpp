/*
 * Tests how upload records are pruned, using ages measured on the test clock. The first test
 * writes one record per case, each with its own status and time text, and saves them all. It then
 * prunes once and checks the returned count, and reloads to check which keys are left. The cases
 * sit at the 90-day edge for "uploaded" and the one-day edge for "failed", and include unreadable
 * times, other statuses and times written with a UTC offset. The second test checks that a prune
 * that removes nothing leaves the file's modification time unchanged, and that it creates no file
 * when none existed.
 */
#include "uploader/record_pruning.h"

#include <gtest/gtest.h>

#include "state/upload_state.h"
#include "support/test_app.h"
#include "util/utc_time.h"

namespace vandrel {
namespace {

using namespace std::chrono;

// `text` with the time `past` before the test clock's now, written with the given offset.
std::string time_text(test::TestApp& t, Clock::Duration past, minutes offset = minutes{0}) {
  // The instant comes from the test clock, so each case's age is exact. A negative `past`, as in
  // "tomorrow", puts the instant ahead of now.
  const auto instant = t.clock.utc_now() - duration_cast<system_clock::duration>(past);
  // The UTC text is moved by the offset so that its face reads as local time. For example, with +2
  // h, 10:00 UTC is written as 12:00, and the "+02:00" suffix still names 10:00 UTC.
  std::string text = utc_time_text(instant + duration_cast<system_clock::duration>(offset));
  const auto magnitude = offset < minutes{0} ? -offset : offset;
  char suffix[8];
  // The sign comes from the offset and the digits from its magnitude. For -2 h the magnitude is
  // 120 min, which gives "-02:00".
  std::snprintf(suffix, sizeof suffix, "%c%02d:%02d", offset < minutes{0} ? '-' : '+',
                int(magnitude.count() / 60), int(magnitude.count() % 60));
  // The last six characters of the UTC text are taken to be its offset and are replaced with the
  // suffix built above.
  return text.substr(0, text.size() - 6) + suffix;
}

TEST(PruneUploadRecords, KeepsRecordsYoungerThanTheirLifetime) {
  test::TestApp t;
  struct Case {
    const char* key;
    const char* status;
    std::string ts;
    bool stays;
  } cases[] = {
      {"uploaded-89d", "uploaded", time_text(t, days{89}), true},
      {"uploaded-91d", "uploaded", time_text(t, days{91}), false},
      {"uploaded-90d", "uploaded", time_text(t, days{90}), false},
      {"uploaded-90d-less-1ns", "uploaded", time_text(t, days{90} - nanoseconds{1}), true},
      {"failed-23h", "failed", time_text(t, hours{23}), true},
      {"failed-25h", "failed", time_text(t, hours{25}), false},
      {"failed-exactly-1d", "failed", time_text(t, seconds{86'400}), false},
      {"Uploaded-2d", "Uploaded", time_text(t, days{2}), false},
      {"other-status-2h", "pending", time_text(t, hours{2}), true},
      {"not-a-time", "uploaded", "yesterday", false},
      {"empty-time", "uploaded", "", false},
      {"tomorrow", "failed", time_text(t, -days{1}), true},
      {"far-future", "failed", "9999-12-31T23:59:59Z", true},
      {"far-past", "uploaded", "0001-01-01T00:00:00Z", false},
      // 23.5 h on the face of it, 25.5 h in UTC.
      {"failed-east", "failed", time_text(t, hours{25} + minutes{30}, hours{2}), false},
      // 25 h on the face of it, 23 h in UTC.
      {"failed-west", "failed", time_text(t, hours{23}, -hours{2}), true},
      {"zulu", "failed", "2025-03-07T02:05:09Z", true},  // 12 h before the test clock
  };
  UploadState state;
  // All records share the same path and differ only in key, status and time.
  for (const auto& c : cases)
    state.files[c.key] = FileRecord{"/inbox/x.pdf", c.status, std::nullopt, c.ts};
  // The save must succeed, or the prune would run against a missing file.
  ASSERT_TRUE(save_state(t, state));

  size_t gone = 0;
  // The expected return value is the number of cases not marked to stay.
  for (const auto& c : cases) gone += c.stays ? 0 : 1;
  EXPECT_EQ(prune_upload_records(t), gone);

  const auto kept = load_state(t).files;
  // The state is reloaded from disk, so this checks what the prune wrote and not an in-memory
  // copy.
  for (const auto& c : cases) EXPECT_EQ(kept.count(c.key), c.stays ? 1u : 0u) << c.key;
}

TEST(PruneUploadRecords, LeavesTheFileAloneWhenNothingGoes) {
  test::TestApp t;
  UploadState state;
  state.files["a"] = FileRecord{"/inbox/a.pdf", "uploaded", "doc-1", time_text(t, days{1})};
  ASSERT_TRUE(save_state(t, state));
  const auto path = state_path(t);
  // The file is backdated by 48 h, so any rewrite during the prune would move its modification
  // time to now and fail the check below.
  const auto old_time = std::filesystem::file_time_type::clock::now() - hours{48};
  std::filesystem::last_write_time(path, old_time);

  EXPECT_EQ(prune_upload_records(t), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(path), old_time);

  // No records file at all stays no file.
  test::TestApp empty;
  // A fresh app has never saved records, so there is nothing to prune.
  EXPECT_EQ(prune_upload_records(empty), 0u);
  EXPECT_FALSE(std::filesystem::exists(state_path(empty)));
}

}  // namespace
}  // namespace vandrel
