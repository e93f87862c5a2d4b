#include "state/upload_state_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "config/file_access.h"
#include "support/file_modes.h"
#include "support/test_app.h"
#include "util/read_file.h"

namespace vandrel {
namespace {

using test::TestApp;
using namespace std::chrono_literals;

const std::string kKey1(64, 'a');
const std::string kKey2(64, 'b');
const std::string kKey3(64, 'c');
constexpr const char* kTs = "2025-03-07T14:05:09+00:00";  // the fake clock's time

std::string saved_bytes(TestApp& t) { return *read_file(state_path(t)); }

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

UploadState one(const std::string& key, const char* path) {
  UploadState state;
  state.files[key] = {path, "uploaded", "d1", kTs};
  return state;
}

timespec changed(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ctim;
}

void set_modified(const std::filesystem::path& path, timespec time) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The text of one record as state.json lays it out.
std::string record_text(const std::string& key, const std::string& path, const std::string& status,
                        const std::string& id) {
  return "    \"" + key + "\": {\n      \"path\": \"" + path + "\",\n      \"status\": \"" +
         status + "\",\n      \"document_id\": " + id + ",\n      \"ts\": \"" + kTs + "\"\n    }";
}

// Whatever happened to state.json since the cache last read or saved it, the cache gives what a
// load of its own would: never the records it held before.
TEST(UploadStateCache, GivesWhatTheFileHoldsNow) {
  const struct {
    const char* name;
    std::function<void(TestApp&)> change;
  } changes[] = {
      {"replaced by another save",
       [&](TestApp& t) { ASSERT_TRUE(save_state(t, one(kKey2, "/in/b.pdf"))); }},
      // Same size and inode, and the time that a write within the same tick of the file
      // system's clock as the last change before it would give: that change's time.
      {"rewritten in place within the tick",
       [&](TestApp& t) {
         const auto path = state_path(t);
         const timespec last_change = changed(path);
         std::string bytes = saved_bytes(t);
         bytes.replace(bytes.find(kKey1), kKey1.size(), kKey2);
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
         set_modified(path, last_change);
       }},
      {"removed", [](TestApp& t) { std::filesystem::remove(state_path(t)); }},
      {"damaged", [](TestApp& t) { write_bytes(state_path(t), "{\"files\": {"); }},
      {"unreadable", [](TestApp& t) { ASSERT_EQ(chmod(state_path(t).c_str(), 0), 0); }},
  };
  // The cache knows the file from a save of its own, or from reading one that settled long ago.
  const struct {
    const char* name;
    std::function<void(TestApp&, UploadStateCache&)> know;
  } knowing[] = {
      {"its own save",
       [](TestApp& t, UploadStateCache& cache) {
         (void)cache.load(t);
         ASSERT_TRUE(cache.record(t, kKey1, "/in/a.pdf", "uploaded", "d1"));
       }},
      {"a settled file",
       [](TestApp& t, UploadStateCache& cache) {
         ASSERT_TRUE(save_state(t, one(kKey1, "/in/a.pdf")));
         set_modified(state_path(t), {.tv_sec = ::time(nullptr) - 3600, .tv_nsec = 0});
         (void)cache.load(t);
       }},
  };
  for (const auto& know : knowing)
    for (const auto& change : changes) {
      SCOPED_TRACE(know.name);
      SCOPED_TRACE(change.name);
      TestApp t;
      UploadStateCache cache;
      know.know(t, cache);
      EXPECT_EQ(cache.load(t).files, one(kKey1, "/in/a.pdf").files);
      change.change(t);
      test::run_without_permission_override([&] {
        const UploadState fresh = load_state(t);
        const UploadState& cached = cache.load(t);
        EXPECT_EQ(cached.files, fresh.files);
        EXPECT_EQ(cached.read_error, fresh.read_error);
        EXPECT_EQ(cached.damaged, fresh.damaged);
      });
    }
}

// What keeps a large backlog cheap: while state.json is as the cache's own save left it, the file
// is not read again. (Bytes changed behind its back with every mark put back, as `touch -r`
// would, therefore go unseen; any other change is read, as above.)
TEST(UploadStateCache, ReadsNothingWhileTheFileIsAsItsOwnSaveLeftIt) {
  TestApp t;
  UploadStateCache cache;
  (void)cache.load(t);
  ASSERT_TRUE(cache.record(t, kKey1, "/in/a.pdf", "uploaded", "d1"));
  const auto path = state_path(t);
  struct stat saved {};
  ASSERT_EQ(::stat(path.c_str(), &saved), 0);
  std::string bytes = saved_bytes(t);
  bytes.replace(bytes.find(kKey1), kKey1.size(), kKey2);
  std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
  set_modified(path, saved.st_mtim);
  ASSERT_EQ(load_state(t).files.count(kKey2), 1u);
  EXPECT_EQ(cache.load(t).files, one(kKey1, "/in/a.pdf").files);
}

// Each record keeps its place, a replaced one too, and the file holds the exact layout after
// every save; records made through load_state and record_upload meanwhile are not lost.
TEST(UploadStateCache, SavesTheExactLayoutWithEachRecordInItsPlace) {
  TestApp t;
  UploadStateCache cache;
  EXPECT_TRUE(cache.load(t).files.empty());
  const auto files = [](const std::vector<std::string>& records) {
    std::string text = "{\n  \"files\": {\n";
    for (size_t i = 0; i < records.size(); ++i) text += (i ? ",\n" : "") + records[i];
    return text + "\n  }\n}";
  };
  const auto a = record_text(kKey1, "/in/a.pdf", "failed", "null");
  const auto a_again = record_text(kKey1, "/in/a-scanned-again.pdf", "uploaded", "\"doc-1\"");
  const auto b = record_text(kKey2, "/in/b.pdf", "uploaded", "\"doc-2\"");
  const auto b_again = record_text(kKey2, "/in/b2.pdf", "failed", "null");
  const auto c = record_text(kKey3, "/in/\\\"c\\\"\\tחשבונית.pdf", "uploaded", "\"doc-3\"");

  const struct {
    std::string key, path, status;
    std::optional<std::string> id;
    std::string expected;
  } steps[] = {
      {kKey1, "/in/a.pdf", "failed", std::nullopt, files({a})},
      {kKey2, "/in/b.pdf", "uploaded", "doc-2", files({a, b})},
      {kKey1, "/in/a-scanned-again.pdf", "uploaded", "doc-1", files({a_again, b})},
      {kKey3, "/in/\"c\"\tחשבונית.pdf", "uploaded", "doc-3", files({a_again, b, c})},
      {kKey2, "/in/b2.pdf", "failed", std::nullopt, files({a_again, b_again, c})},
  };
  for (const auto& step : steps) {
    (void)cache.load(t);
    ASSERT_TRUE(cache.record(t, step.key, step.path, step.status, step.id));
    EXPECT_EQ(saved_bytes(t), step.expected);
    EXPECT_EQ(load_state(t).files, cache.load(t).files);
  }
}

// Recording through the cache minds the file as record_upload does: a damaged one is kept
// beside the first save, one that could not be read is never replaced, and a failed save leaves
// the file as it was, which the next load then gives.
TEST(UploadStateCache, RecordsAsRecordUploadWouldWhateverTheFileWas) {
  const std::string valid = "{\"files\": {\"" + kKey2 + "\": {\"path\": \"/in/b.pdf\", " +
                            "\"status\": \"uploaded\", \"document_id\": null, \"ts\": \"t\"}}}";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no state.json
    std::function<void(TestApp&)> before_load;
    bool saved;
    bool damaged_kept;
  } cases[] = {
      {"no file", std::nullopt, nullptr, true, false},
      {"valid", valid, nullptr, true, false},
      {"damaged", valid.substr(0, valid.size() - 3), nullptr, true, true},
      {"unreadable", valid, [](TestApp& t) { ASSERT_EQ(chmod(state_path(t).c_str(), 0), 0); },
       false, false},
      {"in a folder that takes no file", valid,
       [](TestApp& t) { ASSERT_EQ(chmod(state_path(t).parent_path().c_str(), 0500), 0); }, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    if (c.bytes) write_bytes(state_path(t), *c.bytes);
    if (c.before_load) c.before_load(t);
    UploadStateCache cache;
    UploadState expected;
    Status recorded;
    test::run_without_permission_override([&] {
      expected = load_state(t);
      const UploadState& loaded = cache.load(t);
      EXPECT_EQ(loaded.files, expected.files);
      recorded = cache.record(t, kKey1, "/in/a.pdf", "uploaded", "doc-1");
      expected.files[kKey1] = {"/in/a.pdf", "uploaded", "doc-1", kTs};
      // The next file's load: what the disk holds, with or without the record.
      EXPECT_EQ(cache.load(t).files, load_state(t).files);
    });
    EXPECT_EQ(recorded.ok(), c.saved);
    ASSERT_EQ(chmod(state_path(t).parent_path().c_str(), 0700), 0);
    (void)chmod(state_path(t).c_str(), 0600);
    if (c.saved) {
      EXPECT_EQ(load_state(t).files, expected.files);
    } else {
      EXPECT_EQ(saved_bytes(t), *c.bytes);
    }
    EXPECT_EQ(std::filesystem::exists(state_path(t).string() + ".damaged"), c.damaged_kept);
  }
}

// The worker's saves and the spare beside them are the user's alone, also over an earlier
// version's readable file in a readable folder.
TEST(UploadStateCache, SavesAndTheirSpareAreForTheUserAlone) {
  const test::ScopedUmask usual(022);
  TestApp t;
  write_bytes(state_path(t), "{\"files\": {}}");
  ASSERT_EQ(chmod(state_path(t).c_str(), 0644), 0);
  ASSERT_EQ(chmod(state_path(t).parent_path().c_str(), 0755), 0);
  UploadStateCache cache;
  (void)cache.load(t);
  for (const auto& key : {kKey1, kKey2, kKey3})
    ASSERT_TRUE(cache.record(t, key, "/in/a.pdf", "uploaded", "doc-1").ok());
  const auto folder = state_path(t).parent_path();
  EXPECT_EQ(
      test::modes_under(folder),
      (std::map<std::string, int>{{".", 0700}, {"state.json", 0600}, {".state.json.spare", 0600}}));
}

}  // namespace
}  // namespace vandrel
