/*
 * Tests of the activity log, each run through a fresh TestApp whose clock starts at the same
 * instant and whose local data folder starts absent. They check the exact line written, the
 * folders made by the first entry, rotation to a ".1" copy only above the limit, the private file
 * modes, failures that are ignored, a short write cut back, the fatal error when no local data
 * folder is known, and whole lines under concurrent writers.
 */
#include "activity/activity_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_modes.h"
#include "support/test_app.h"
#include "util/fatal.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// 5 × 1024 × 1024 bytes: a log of exactly this size is still appended to, and one byte more makes
// the next entry rotate it.
constexpr std::uintmax_t kLimit = 5'242'880;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Lines of recognisable filler, `size` bytes in all.
std::string filler(std::uintmax_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += "{\"event\":\"old\",\"path\":\"filler\"}\n";
  // Cut to exactly `size` bytes, so the last filler record may end midway; the rotation tests
  // compare these bytes and never parse them.
  text.resize(size);
  return text;
}

// Built by hand rather than through activity_log_path, so the first-entry test can check that
// function against it.
fs::path log_file(test::TestApp& t) {
  return t.local() / "io.vandrel.desktop" / "logs" / "uploads.log";
}

TEST(ActivityLog, LinesAreCompactSortedAndEscaped) {
  // The expected keys follow byte order: "B" (0x42) before "_" (0x5F) before "b" (0x62), and "é"
  // last because its UTF-8 lead byte 0xC3 is above every ASCII byte. An extra that is null or not
  // an object adds nothing, and an extra key equal to a base member replaces that member.
  struct Case {
    const char* name;
    std::string event;
    std::string path;
    json extra;
    // Added to the clock before logging: 123ms shows as a ".123" fraction, and a whole second
    // shows none.
    std::chrono::nanoseconds past_second;
    std::string line;
  } cases[] = {
      {"retry", "retry", "/home/dana/Inbox/a.pdf", json{{"error", "timed out"}, {"attempt", 2}},
       0ns,
       R"({"attempt":2,"error":"timed out","event":"retry","path":"/home/dana/Inbox/a.pdf","ts":"2025-03-07T14:05:09+00:00"})"},
      {"empty extra", "watcher_started", "", json::object(), 0ns,
       R"({"event":"watcher_started","path":"","ts":"2025-03-07T14:05:09+00:00"})"},
      {"null extra", "read_error", "x", nullptr, 0ns,
       R"({"event":"read_error","path":"x","ts":"2025-03-07T14:05:09+00:00"})"},
      {"extra not an object", "read_error", "x", json::array({1, 2}), 0ns,
       R"({"event":"read_error","path":"x","ts":"2025-03-07T14:05:09+00:00"})"},
      {"backslashes and Hebrew", "uploaded", "C:\\Users\\דנה\\חשבונית.pdf",
       json{{"document_id", nullptr}, {"http_status", 201}}, 0ns,
       R"({"document_id":null,"event":"uploaded","http_status":201,"path":"C:\\Users\\דנה\\חשבונית.pdf","ts":"2025-03-07T14:05:09+00:00"})"},
      {"control characters", "e", "q\"b\b\t\n\f\r\x01\x1f\x7f/", json::object(), 0ns,
       "{\"event\":\"e\",\"path\":\"q\\\"b\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/"
       "\",\"ts\":\"2025-03-07T14:"
       "05:09+00:00\"}"},
      {"invalid UTF-8 is replaced", "e", "bad\xff", json{{"k", "\xc3"}}, 0ns,
       "{\"event\":\"e\",\"k\":\"\xef\xbf\xbd\",\"path\":\"bad\xef\xbf\xbd\",\"ts\":\"2025-03-"
       "07T14:"
       "05:09+00:00\"}"},
      {"byte order of keys, nested values keep their type", "paired", "host",
       json{{"é", true}, {"b", 1.5}, {"B", "x"}, {"_", json{{"z", 1}, {"a", json::array()}}}}, 0ns,
       R"({"B":"x","_":{"a":[],"z":1},"b":1.5,"event":"paired","path":"host","ts":"2025-03-07T14:05:09+00:00","é":true})"},
      {"extra replaces a base member", "e", "given", json{{"path", "replaced"}}, 0ns,
       R"({"event":"e","path":"replaced","ts":"2025-03-07T14:05:09+00:00"})"},
      {"fraction of a second", "e", "", json::object(), 123ms,
       R"({"event":"e","path":"","ts":"2025-03-07T14:05:09.123+00:00"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp t;
    t.clock.advance(std::chrono::duration_cast<Clock::Duration>(c.past_second));
    log_activity(t, c.event, c.path, c.extra);
    // Exactly one line and its newline: nothing else is written around an entry.
    EXPECT_EQ(read_file(log_file(t)), c.line + "\n");
  }
}

TEST(ActivityLog, FirstEntryCreatesTheFolderAndLaterOnesAppend) {
  test::TestApp t;
  // The log's folders are made on demand by the first entry, not by the TestApp.
  ASSERT_FALSE(fs::exists(t.local()));
  EXPECT_EQ(activity_log_path(t), log_file(t));
  log_activity(t, "a", "1");
  log_activity(t, "b", "2", json{{"n", 3}});
  auto lines = read_lines(log_file(t));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["event"], "a");
  EXPECT_EQ(json::parse(lines[1])["n"], 3);
}

TEST(ActivityLog, RotatesOnlyAboveFiveMebibytes) {
  // Both sizes start with an older ".1" copy. At the limit the entry is appended and that copy is
  // untouched; one byte over, the old log replaces the copy and the live log holds only the new
  // entry.
  for (const auto size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    test::TestApp t;
    const auto path = log_file(t);
    const auto rotated = fs::path(path.string() + ".1");
    const std::string old = filler(size);
    write_file(path, old);
    write_file(rotated, "older copy\n");

    log_activity(t, "e", "p");

    const auto line = R"({"event":"e","path":"p","ts":"2025-03-07T14:05:09+00:00"})"
                      "\n";
    if (size == kLimit) {
      EXPECT_EQ(read_file(path), old + line);
      EXPECT_EQ(read_file(rotated), "older copy\n");
    } else {
      EXPECT_EQ(read_file(path), line);
      EXPECT_EQ(read_file(rotated), old);
    }
  }
}

TEST(ActivityLog, TheLogIsPrivateFromTheFirstEntryThroughARotation) {
  // With a umask of 022, files would come out 0644 and folders 0755, so the checks show that the
  // log code sets the private modes itself.
  const test::ScopedUmask usual(022);
  using test::mode_of;
  {
    SCOPED_TRACE("first entry");
    test::TestApp t;
    log_activity(t, "e", "p");
    EXPECT_EQ(mode_of(log_file(t)), 0600);
    EXPECT_EQ(mode_of(log_file(t).parent_path()), 0700);
    EXPECT_EQ(mode_of(t.local() / "io.vandrel.desktop"), 0700);
  }
  // A log left readable by others: one entry tightens the live log and both program folders, while
  // the local data folder above them keeps 0755.
  for (const auto size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE("an earlier version's log of " + std::to_string(size) + " bytes");
    test::TestApp t;
    const auto path = log_file(t);
    write_file(path, filler(size));
    write_file(path.string() + ".1", "older copy\n");
    fs::create_directories(t.local());
    ASSERT_EQ(chmod(t.local().c_str(), 0755), 0);
    for (const auto& [earlier, mode] : {std::pair{t.local() / "io.vandrel.desktop", 0755},
                                        {path.parent_path(), 0755},
                                        {path, 0644},
                                        {fs::path(path.string() + ".1"), 0644}})
      ASSERT_EQ(chmod(earlier.c_str(), mode), 0);

    log_activity(t, "e", "p");

    EXPECT_EQ(mode_of(path), 0600);
    // Kept as it was until a rotation replaces it; the folder keeps others out meanwhile.
    EXPECT_EQ(mode_of(path.string() + ".1"), size > kLimit ? 0600 : 0644);
    EXPECT_EQ(mode_of(path.parent_path()), 0700);
    EXPECT_EQ(mode_of(t.local() / "io.vandrel.desktop"), 0700);
    EXPECT_EQ(mode_of(t.local()), 0755) << "the local data folder is not the program's";
  }
}

// Neither failure throws, and neither disturbs what stands in the way.
TEST(ActivityLog, FailuresOnTheWayAreIgnored) {
  {
    SCOPED_TRACE("log folder cannot be created");
    test::TestApp t;
    write_file(t.local(), "a file where the folder should be");
    EXPECT_NO_THROW(log_activity(t, "e", "p"));
    EXPECT_EQ(read_file(t.local()), "a file where the folder should be");
  }
  {
    SCOPED_TRACE("log file cannot be opened");
    test::TestApp t;
    // A folder at the log file's own path makes the open fail; the folder stays empty.
    fs::create_directories(log_file(t));
    EXPECT_NO_THROW(log_activity(t, "e", "p"));
    EXPECT_TRUE(fs::is_empty(log_file(t)));
  }
}

// A file size limit just past the file's end makes the next append short, as a full disk would.
TEST(ActivityLog, AShortWriteIsCutBackToTheLastWholeLine) {
  test::TestApp t;
  log_activity(t, "first", "/in/a.pdf");
  const std::string before = read_file(log_file(t));

  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  // Ten bytes of room, far less than the second line, so the append stops partway and must be cut
  // back to the first line.
  limit.rlim_cur = before.size() + 10;
  // SIGXFSZ would end the process when a write meets the limit; while it is ignored, the write
  // comes back short or fails with EFBIG instead.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  log_activity(t, "uploaded", "/in/a long name that does not fit.pdf", {{"http_status", 201}});
  // The limit and the handler are restored before the content is checked, so a failed check leaves
  // no limit behind.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_file(log_file(t)), before);

  // A later entry must start on a fresh line: exactly two lines, both parsable, the second being
  // this one.
  log_activity(t, "third", "/in/c.pdf");
  const auto lines = read_lines(log_file(t));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(json::accept(line)) << line;
  EXPECT_EQ(json::parse(lines[1]).at("event"), "third");
}

TEST(ActivityLog, NoLocalDataFolderIsFatal) {
  test::TestApp t;
  auto handle = t.make_app(KnownFolders{.roaming_data = t.roaming(), .desktop = t.desktop()});
  App& app = *handle;
  // The unary plus turns each captureless lambda into a plain function pointer, so both share one
  // type in the braced list.
  for (auto call :
       {+[](App& a) { (void)activity_log_path(a); }, +[](App& a) { log_activity(a, "e", "p"); }}) {
    try {
      call(app);
      ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& e) {
      // Both the path query and logging must raise FatalError with exactly this message.
      EXPECT_STREQ(e.what(), "no app log dir");
    }
  }
}

TEST(ActivityLog, ConcurrentEntriesStayWholeLines) {
  test::TestApp t;
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  // Long values make a torn or interleaved write visible (2,000 of them stay below the limit).
  const std::string long_text(1000, 'x');
  // The latch releases every writer at once so their appends overlap; every line must parse and
  // keep the full path, and 2,000 distinct (event, n) pairs show that nothing was lost or doubled.
  std::latch start(kThreads);
  std::vector<std::jthread> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int n = 0; n < kEach; ++n)
        log_activity(t, "w" + std::to_string(w), long_text, json{{"n", n}});
    });
  }
  // Clearing the vector joins every jthread, so all writes have finished before the file is read.
  writers.clear();

  std::set<std::pair<std::string, int>> seen;
  const auto lines = read_lines(log_file(t));
  for (const auto& line : lines) {
    const auto entry = json::parse(line, nullptr, false);
    ASSERT_FALSE(entry.is_discarded()) << line.substr(0, 80);
    EXPECT_EQ(entry["path"], long_text);
    seen.insert({entry["event"].get<std::string>(), entry["n"].get<int>()});
  }
  EXPECT_EQ(lines.size(), size_t(kThreads * kEach));
  EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
}

// Sixteen writers cross the limit together. The ".1" copy must equal the filler exactly, since a
// second rotation would move new entries into it, and the live log must hold all sixteen entries.
TEST(ActivityLog, WritersCrossingTheLimitTogetherRotateOnce) {
  test::TestApp t;
  const auto path = log_file(t);
  const auto rotated = fs::path(path.string() + ".1");
  constexpr int kThreads = 16;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Adding the round number makes each round's filler differ, so a ".1" copy left by the
    // previous round cannot pass for this one.
    const std::string old = filler(kLimit + 1 + std::uintmax_t(round));
    write_file(path, old);
    std::latch start(kThreads);
    {
      // The writers are joined when this block ends, before the files are read.
      std::vector<std::jthread> writers;
      for (int w = 0; w < kThreads; ++w) {
        writers.emplace_back([&, w] {
          start.arrive_and_wait();
          log_activity(t, "new", std::to_string(w));
        });
      }
    }
    EXPECT_EQ(read_file(rotated), old);
    std::set<std::string> paths;
    for (const auto& line : read_lines(path)) paths.insert(json::parse(line)["path"]);
    // Sixteen distinct paths: every writer's entry landed in the live log and none went into the
    // rotated copy.
    EXPECT_EQ(paths.size(), size_t(kThreads));
  }
}

}  // namespace
}  // namespace vandrel
