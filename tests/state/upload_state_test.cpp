/*
 * Tests for loading, parsing, saving and recording upload state. Each test makes a fresh TestApp,
 * puts exact bytes at state_path with write_bytes when it needs a starting file, and then checks
 * the records, the damaged flag, the read_error and the bytes left on disk. record_upload takes
 * the UploadState that load_state returned and changes it in place. So an unreadable file's
 * read_error, carried in that state, decides whether the next save is allowed. Damaged files are
 * kept beside the first save as state.json.damaged, and saves write one fixed pretty-printed
 * layout that load_state reads back unchanged.
 */
#include "state/upload_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "config/file_access.h"
#include "state/upload_state_json.h"
#include "support/file_modes.h"
#include "support/test_app.h"
#include "util/fatal.h"
#include "util/read_file.h"

namespace vandrel {

// googletest looks up this PrintTo overload in FileRecord's namespace to print records in failure
// messages; a record with no document_id shows "(none)" in its place.
void PrintTo(const FileRecord& record, std::ostream* out) {
  *out << "{" << record.path << ", " << record.status << ", "
       << record.document_id.value_or("(none)") << ", " << record.ts << "}";
}

namespace {

using test::TestApp;
using namespace std::chrono_literals;

// Two distinct keys of 64 characters each, one all 'a' and one all 'b', so each stays the only
// match when searched for in saved text.
const std::string kKey1(64, 'a');
const std::string kKey2(64, 'b');

// Creates the missing parent folders so that a fresh TestApp can take the file; binary mode writes
// NUL bytes and "\r\n" exactly as given.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Expects state.json to exist and be readable; it is used only after a save or a write_bytes.
std::string saved_bytes(TestApp& t) { return *read_file(state_path(t)); }

// One valid record, written in the object form.
const std::string kRecord =
    "{\"path\": \"/in/a.pdf\", \"status\": \"uploaded\", \"document_id\": \"d1\", "
    "\"ts\": \"2025-03-07T14:05:09+00:00\"}";

TEST(LoadState, AnyInvalidFileGivesNoRecordsAndStaysUntouched) {
  // files wraps a records text as the value of "files", and one puts a record under the key "k".
  // So files(one(kRecord)) is {"files": {"k": {...}}}.
  const auto files = [](const std::string& records) { return "{\"files\": " + records + "}"; };
  const auto one = [](const std::string& record) { return "{\"k\": " + record + "}"; };
  // Each string is a whole state.json. A single bad record, a wrong array length, invalid UTF-8,
  // trailing bytes or a duplicate field makes the whole file invalid, and none of its good records
  // are kept.
  const std::string cases[] = {
      "\xEF\xBB\xBF" + files(one(kRecord)),  // byte-order mark
      files(one("{\"path\": \"/in/\xFF.pdf\", \"status\": \"uploaded\", \"ts\": \"t\"}")),
      files(one(kRecord)) + " x",  // trailing text
      files(one(kRecord)) + std::string(1, '\0'),
      "{}",  // no `files`
      "{\"other\": " + one(kRecord) + "}",
      "{\"files\": " + one(kRecord) + ", \"files\": {}}",  // `files` twice
      "[]",                                                // array forms
      "[" + one(kRecord) + ", {}]",
      files("[]"),  // the records map is not a map
      files("null"),
      "null",  // scalars
      "\"files\"",
      "1",
      files(one("{\"path\": \"/in/a.pdf\", \"status\": \"uploaded\"}")),  // no ts
      files(one("{\"status\": \"uploaded\", \"ts\": \"t\"}")),            // no path
      files(one("{\"path\": \"/in/a.pdf\", \"ts\": \"t\"}")),             // no status
      files(one("{\"path\": \"/in/a.pdf\", \"status\": 1, \"ts\": \"t\"}")),
      files(one("{\"path\": null, \"status\": \"uploaded\", \"ts\": \"t\"}")),
      files(one("{\"path\": \"p\", \"status\": \"uploaded\", \"document_id\": 7, \"ts\": \"t\"}")),
      files(one("{\"path\": \"p\", \"status\": \"uploaded\", \"ts\": [\"t\"]}")),
      files(one("{\"path\": \"p\", \"path\": \"q\", \"status\": \"uploaded\", \"ts\": \"t\"}")),
      files(one("[\"p\", \"uploaded\", null]")),  // record arrays of three and five
      files(one("[\"p\", \"uploaded\", null, \"t\", \"x\"]")),
      files(one("[\"p\", \"uploaded\", 1, \"t\"]")),
      files(one("\"p\"")),
      files("{\"k\": " + kRecord + ", \"j\": 1}"),  // one good record does not save the rest
      files(one(kRecord)).substr(0, 40),            // truncated
      "",
  };
  // Every case must load as damaged with no records and no read_error, because the bytes were read
  // but not accepted. The file must also stay byte for byte as written, since loading never
  // rewrites it.
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TestApp t;
    write_bytes(state_path(t), bytes);
    const UploadState state = load_state(t);
    EXPECT_TRUE(state.files.empty());
    EXPECT_TRUE(state.damaged);
    EXPECT_EQ(state.read_error, std::nullopt);
    EXPECT_EQ(saved_bytes(t), bytes);
  }
}

TEST(LoadState, MissingOrUnreadableFileGivesNoRecords) {
  TestApp t;
  UploadState state = load_state(t);
  EXPECT_TRUE(state.files.empty());
  EXPECT_EQ(state.read_error, std::nullopt);
  EXPECT_FALSE(state.damaged);
  // A directory at state.json's path makes the read itself fail, so read_error carries the OS text
  // with errno 21 and the file is not marked damaged.
  std::filesystem::create_directories(state_path(t));
  state = load_state(t);
  EXPECT_TRUE(state.files.empty());
  EXPECT_EQ(state.read_error, "Is a directory (os error 21)");
  EXPECT_FALSE(state.damaged);
}

// A file that exists but could not be read holds records that nobody knows; a save over it
// would lose every one of them.
TEST(RecordUpload, NeverReplacesAFileThatCouldNotBeRead) {
  TestApp t;
  UploadState stored;
  stored.files[kKey1] = {"/in/a.pdf", "uploaded", "d1", "2025-03-07T14:05:09+00:00"};
  ASSERT_TRUE(save_state(t, stored).ok());
  const std::string bytes = saved_bytes(t);
  ASSERT_EQ(chmod(state_path(t).c_str(), 0), 0);

  UploadState state;
  test::run_without_permission_override([&] { state = load_state(t); });
  EXPECT_TRUE(state.files.empty());
  EXPECT_EQ(state.read_error, "Permission denied (os error 13)");

  // Readable again by now, as after a passing EMFILE or EIO: what was loaded still knows
  // nothing of the records on disk.
  ASSERT_EQ(chmod(state_path(t).c_str(), 0600), 0);
  // The refusal comes from the read_error carried in state, not from the file's current mode. The
  // message prefixes that error with "state.json could not be read: ".
  const Status recorded = record_upload(t, state, kKey2, "/in/b.pdf", "uploaded", std::nullopt);
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error(), "state.json could not be read: Permission denied (os error 13)");
  // save_state refuses the same state too, so neither path can overwrite the records that were
  // never read.
  EXPECT_FALSE(save_state(t, state).ok());
  EXPECT_EQ(saved_bytes(t), bytes);
  // Once readable, the file still gives exactly the record stored before the chmod.
  EXPECT_EQ(load_state(t).files, stored.files);
}

TEST(RecordUpload, KeepsADamagedFileBesideTheFirstSave) {
  const std::string valid = "{\"files\": {\"" + kKey2 + "\": " + kRecord + "}}";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no state.json
    bool kept;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"valid", valid, false},
      {"cut short", valid.substr(0, valid.size() - 3), true},
      {"not UTF-8", "{\"files\": {\"k\": {\"path\": \"\xFF\", \"status\": \"s\", \"ts\": \"t\"}}}",
       true},
      {"empty", "", true},
  };
  // kept marks the cases whose bytes load as damaged. That includes an empty file, and excludes a
  // missing or valid one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    const auto damaged = state_path(t).string() + ".damaged";
    if (c.bytes) write_bytes(state_path(t), *c.bytes);
    // Both saves start from this one loaded state. The first save copies the damaged bytes aside;
    // the second save sees the good file and leaves the spare alone.
    UploadState state = load_state(t);
    ASSERT_TRUE(record_upload(t, state, kKey1, "/in/a.pdf", "uploaded", std::nullopt).ok());
    // The same state saved again must not take the good file for the damaged one.
    ASSERT_TRUE(record_upload(t, state, kKey1, "/in/a.pdf", "failed", std::nullopt).ok());
    EXPECT_EQ(load_state(t).files, state.files);
    ASSERT_EQ(std::filesystem::exists(damaged), c.kept);
    if (c.kept) {
      // The spare holds the original bytes exactly, including an empty file's zero bytes.
      EXPECT_EQ(*read_file(damaged), *c.bytes);
    }
  }
}

TEST(LoadState, ReadsBothFormsOfTheStateAndOfARecord) {
  // The fixed records that the accepted forms below must produce: one with a document id, and one
  // without.
  const FileRecord uploaded{"/in/a.pdf", "uploaded", "d1", "2025-03-07T14:05:09+00:00"};
  const FileRecord failed{"C:\\in\\b \xD7\x91.png", "failed", std::nullopt, "t"};
  using Files = std::unordered_map<std::string, FileRecord>;
  // The state may be an object with "files" or a one-element array holding the records map. A
  // record may be an object or a four-element array in the order path, status, document_id, ts. So
  // "[{}]" gives no records.
  const struct {
    std::string bytes;
    Files expected;
  } cases[] = {
      {"{\"files\": {}}", {}},
      {"{\"big\": 1e400, \"files\": {\"k\": " + kRecord + "}}", {{"k", uploaded}}},
      {"[{}]", {}},
      {"{\"files\": {\"k\": " + kRecord + "}}", {{"k", uploaded}}},
      {"[{\"k\": " + kRecord + "}]", {{"k", uploaded}}},
      {"{\"files\": {\"k\": [\"/in/a.pdf\", \"uploaded\", \"d1\", "
       "\"2025-03-07T14:05:09+00:00\"]}}",
       {{"k", uploaded}}},
      // document_id null or missing; any text as key; other members anywhere are skipped.
      {" \n{\"before\": [1, {\"files\": 2}], \"files\": {\"\": {\"ts\": \"t\", \"extra\": {\"a\": "
       "[]}, \"status\": \"failed\", \"document_id\": null, \"path\": \"C:\\\\in\\\\b "
       "\xD7\x91.png\"}, \"k\": [\"/in/a.pdf\", \"uploaded\", \"d1\", "
       "\"2025-03-07T14:05:09+00:00\"]}, \"after\": null}\r\n",
       {{"", failed}, {"k", uploaded}}},
      {"{\"files\": {\"x\": {\"path\": \"C:\\\\in\\\\b \\u05d1.png\", \"status\": \"failed\", "
       "\"ts\": \"t\"}}}",
       {{"x", failed}}},
      // The later of two equal keys wins.
      {"{\"files\": {\"k\": " + kRecord +
           ", \"k\": [\"C:\\\\in\\\\b \xD7\x91.png\", \"failed\", null, \"t\"]}}",
       {{"k", failed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TestApp t;
    write_bytes(state_path(t), c.bytes);
    // The maps are compared as a whole, so a record that is left out or added also fails the case.
    EXPECT_EQ(load_state(t).files, c.expected);
  }
}

TEST(ReadUploadState, ErrorsNameTheRecords) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"true", "invalid type: boolean `true`, expected struct UploadState"},
      {"[]", "invalid length 0, expected struct UploadState with 1 element"},
      {"[{}, {}]", "invalid length 2, expected struct UploadState with 1 element"},
      {"{}", "missing field `files`"},
      {"{\"files\": {}, \"files\": {}}", "duplicate field `files`"},
      {"{\"files\": [1]}", "invalid type: sequence, expected a map"},
      {"{\"files\": {\"k\": 1}}", "invalid type: integer `1`, expected struct FileRecord"},
      {"{\"files\": {\"k\": [\"p\"]}}",
       "invalid length 1, expected struct FileRecord with 4 elements"},
      {"{\"files\": {\"k\": {\"path\": \"p\", \"status\": \"s\"}}}", "missing field `ts`"},
      {"{\"files\": {\"k\": {\"ts\": \"t\", \"ts\": \"t\"}}}", "duplicate field `ts`"},
      {"{\"files\": {\"k\": [\"p\", \"s\", false, \"t\"]}}",
       "invalid type: boolean `false`, expected a string or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Parses text directly with no file involved. The errors name the struct or field at fault,
    // and "with 1 element" or "with 4 elements" refers to the array forms.
    auto state = read_upload_state(c.text);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), c.error);
  }
}

TEST(SaveState, WritesTheExactLayout) {
  TestApp t;
  UploadState state;
  ASSERT_TRUE(save_state(t, state).ok());
  // An empty state is written as "files" with an empty map, two-space indented and with no
  // trailing newline.
  EXPECT_EQ(saved_bytes(t), "{\n  \"files\": {}\n}");

  state.files[kKey1] = {"/in/\"a\"\\b.pdf", "uploaded", "doc-1", "2025-03-07T14:05:09+00:00"};
  ASSERT_TRUE(save_state(t, state).ok());
  const std::string first = "    \"" + kKey1 +
                            "\": {\n"
                            "      \"path\": \"/in/\\\"a\\\"\\\\b.pdf\",\n"
                            "      \"status\": \"uploaded\",\n"
                            "      \"document_id\": \"doc-1\",\n"
                            "      \"ts\": \"2025-03-07T14:05:09+00:00\"\n"
                            "    }";
  EXPECT_EQ(saved_bytes(t), "{\n  \"files\": {\n" + first + "\n  }\n}");

  // The tab in this path is written as \t while the non-ASCII bytes go out raw, and a missing
  // document_id is written as null.
  state.files[kKey2] = {"/in/\xD7\x92\t.png", "failed", std::nullopt, "t"};
  ASSERT_TRUE(save_state(t, state).ok());
  const std::string second = "    \"" + kKey2 +
                             "\": {\n"
                             "      \"path\": \"/in/\xD7\x92\\t.png\",\n"
                             "      \"status\": \"failed\",\n"
                             "      \"document_id\": null,\n"
                             "      \"ts\": \"t\"\n"
                             "    }";
  // The records stand in the map's order, whichever that is.
  EXPECT_THAT(saved_bytes(t),
              testing::AnyOf("{\n  \"files\": {\n" + first + ",\n" + second + "\n  }\n}",
                             "{\n  \"files\": {\n" + second + ",\n" + first + "\n  }\n}"));
  // Whatever the order of the records, the saved text loads back to the same map.
  EXPECT_EQ(load_state(t).files, state.files);
}

TEST(SaveState, FailureIsReturnedAsItsText) {
  TestApp t;
  // A regular file at the roaming path stops the state folder from being created. The error is the
  // OS text with errno 20, with no prefix added.
  std::ofstream(t.roaming()) << "a file where the folder should be";
  const Status saved = save_state(t, UploadState{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST(RecordUpload, CreatesTheFileAndReplacesAnEarlierRecord) {
  TestApp t;
  // The roaming folder does not exist yet, so the first record_upload has to create the whole
  // path.
  ASSERT_FALSE(std::filesystem::exists(t.roaming()));
  UploadState state = load_state(t);
  ASSERT_TRUE(record_upload(t, state, kKey1, "/in/a.pdf", "failed", std::nullopt).ok());
  const FileRecord first{"/in/a.pdf", "failed", std::nullopt, "2025-03-07T14:05:09+00:00"};
  EXPECT_EQ(load_state(t).files, (std::unordered_map<std::string, FileRecord>{{kKey1, first}}));

  // An extra member read from the file is gone after the next save.
  write_bytes(state_path(t), "{\"files\": {\"" + kKey2 +
                                 "\": {\"path\": \"/in/b.pdf\", \"status\": \"uploaded\", "
                                 "\"ts\": \"t\", \"extra\": 1}}, \"version\": 2}");
  state = load_state(t);
  // The fake clock moves from 14:05:09 to 14:05:10 plus 123456700 ns. ts then gains nine fraction
  // digits, giving 14:05:10.123456700+00:00, while a whole-second time is written with none.
  t.clock.set_utc(t.clock.utc_now() + 1s + 123456700ns);
  ASSERT_TRUE(record_upload(t, state, kKey2, "/in/c.pdf", "uploaded", "doc-9").ok());
  const FileRecord replaced{"/in/c.pdf", "uploaded", "doc-9",
                            "2025-03-07T14:05:10.123456700+00:00"};
  // state was reloaded from the rewritten file, so the kKey1 record is gone and only the replaced
  // kKey2 record remains.
  EXPECT_EQ(state.files, (std::unordered_map<std::string, FileRecord>{{kKey2, replaced}}));
  EXPECT_EQ(load_state(t).files, state.files);
  // Members outside the known fields, such as "extra" and "version", are dropped because each save
  // writes only the loaded records.
  EXPECT_EQ(saved_bytes(t).find("extra"), std::string::npos);
  EXPECT_EQ(saved_bytes(t).find("version"), std::string::npos);
}

TEST(RecordUpload, TheRecordsAreForTheUserAlone) {
  // With umask 022, files would default to 0644 and folders to 0755. The saves must still end at
  // 0600 and 0700.
  const test::ScopedUmask usual(022);
  TestApp t;
  UploadState state = load_state(t);
  ASSERT_TRUE(record_upload(t, state, kKey1, "/in/a.pdf", "uploaded", std::nullopt).ok());
  EXPECT_EQ(test::mode_of(state_path(t)), 0600);
  EXPECT_EQ(test::mode_of(state_path(t).parent_path()), 0700);

  // An earlier version's, readable in a readable folder.
  ASSERT_EQ(chmod(state_path(t).c_str(), 0644), 0);
  ASSERT_EQ(chmod(state_path(t).parent_path().c_str(), 0755), 0);
  // The save also tightens looser modes that were already on the file and its folder, not only on
  // ones it creates.
  ASSERT_TRUE(record_upload(t, state, kKey2, "/in/b.pdf", "uploaded", std::nullopt).ok());
  EXPECT_EQ(test::mode_of(state_path(t)), 0600);
  EXPECT_EQ(test::mode_of(state_path(t).parent_path()), 0700);
}

TEST(StatePath, WithoutARoamingFolderIsAFatalError) {
  TestApp t;
  // The app is built with local data and desktop folders but no roaming folder.
  const auto handle = t.make_app(KnownFolders{.local_data = t.local(), .desktop = t.desktop()});
  const App& app = *handle;
  UploadState state;
  // Each operation that needs state_path must throw the same FatalError before it touches any
  // file.
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { (void)state_path(app); },
           [&] { (void)load_state(app); },
           [&] { (void)save_state(app, state); },
           [&] { (void)record_upload(app, state, kKey1, "/in/a.pdf", "uploaded", std::nullopt); },
       }) {
    try {
      operation();
      // Reached only if the operation returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "no app data dir");
    }
  }
  // With a roaming folder, state.json lives in an io.vandrel.desktop folder under it.
  EXPECT_EQ(state_path(t), t.roaming() / "io.vandrel.desktop" / "state.json");
}

}  // namespace
}  // namespace vandrel
