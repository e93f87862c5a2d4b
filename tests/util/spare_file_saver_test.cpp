/*
 * Tests SpareFileSaver on a state.json in a temporary folder. The Saves fixture owns the folder,
 * the saver and the last content, and passes each save the length of the prefix the new content
 * shares with it. The cases check that the file and the spare take turns by inode, that a spare
 * meddled with is never written into, and that an open reader keeps its old content.
 */
#include "util/spare_file_saver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/read_file.h"

namespace vandrel {
namespace {

std::string text_of(const std::filesystem::path& path) { return read_file(path).value(); }

ino_t inode_of(const std::filesystem::path& path) { return file_identity(path)->inode; }

// Whether the file system of `dir` exchanges two names in one rename.
bool can_exchange(const std::filesystem::path& dir) {
  std::ofstream(dir / "one") << "1";
  std::ofstream(dir / "two") << "2";
  // Two throwaway files are exchanged as a probe, and then removed whether or not the exchange
  // worked, so the probe leaves the folder as it found it.
  const bool exchanged = ::renameat2(AT_FDCWD, (dir / "one").c_str(), AT_FDCWD,
                                     (dir / "two").c_str(), RENAME_EXCHANGE) == 0;
  std::filesystem::remove(dir / "one");
  std::filesystem::remove(dir / "two");
  return exchanged;
}

// The leading bytes `a` and `b` share.
size_t shared(const std::string& a, const std::string& b) {
  // For example, {"files": {}} and {"files": {"a": 1}} share their first 11 bytes, up to and
  // including the second brace.
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

class Saves {
 public:
  Saves() : saver(path()) {}
  std::filesystem::path path() const { return dir.path() / "state.json"; }
  std::filesystem::path spare() const { return dir.path() / ".state.json.spare"; }

  // Saves `content` with the hint a caller that knows its last content gives.
  std::optional<FileIdentity> save(const std::string& content) {
    // On the first save last is empty, so the hint is 0.
    auto saved = saver.save(content, shared(last, content));
    EXPECT_TRUE(saved.ok()) << saved.error();
    last = content;
    return saved ? *saved : std::nullopt;
  }

  test::TempDir dir;
  SpareFileSaver saver;
  std::string last;
};

TEST(SpareFileSaver, EachSaveLeavesTheNewContentAndKeepsTheOneBeforeAsTheSpare) {
  Saves s;
  if (!can_exchange(s.dir.path())) GTEST_SKIP() << "this file system cannot exchange names";
  // The hint grows from 0 to 100,000 bytes for the last pair, which differ only after their shared
  // run of x.
  const std::string contents[] = {
      "{\"files\": {}}",
      "{\"files\": {\"a\": 1}}",
      "{\"files\": {\"a\": 1, \"b\": 2}}",
      "{\"files\": {\"a\": 1, \"b\": 2, \"c\": 3}}",
      "{\"files\": {\"a\": 100, \"b\": 2, \"c\": 3}}",  // changed in the middle
      "{\"files\": {\"a\": 1}}",                        // shorter
      std::string(100'000, 'x') + "tail",
      std::string(100'000, 'x') + "other tail",
  };
  std::string before;
  for (const auto& content : contents) {
    SCOPED_TRACE(content.substr(0, 40));
    const auto saved = s.save(content);
    EXPECT_EQ(text_of(s.path()), content);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved, file_identity(s.path()));
    // The first save has no file to exchange with.
    if (!before.empty()) {
      EXPECT_EQ(text_of(s.spare()), before);
    }
    before = content;
  }
  // Two files take turns.
  const auto first = inode_of(s.path());
  s.save("one more");
  EXPECT_EQ(inode_of(s.spare()), first);
  s.save("and another");
  EXPECT_EQ(inode_of(s.path()), first);
}

// Whatever happened to the spare or to the file behind the saver's back, each save leaves
// exactly its content, and a file that another program holds is never written into.
TEST(SpareFileSaver, ASpareThatIsNotAsItWasLeftIsNeverWrittenInto) {
  const struct {
    const char* name;
    std::function<void(Saves&)> meddle;
  } cases[] = {
      {"spare linked by a backup",
       [](Saves& s) { std::filesystem::create_hard_link(s.spare(), s.dir.path() / "backup"); }},
      {"spare rewritten in place",
       [](Saves& s) {
         // Writes over the spare's first two bytes in place, keeping its inode and name.
         std::fstream(s.spare(), std::ios::in | std::ios::out | std::ios::binary) << "XX";
       }},
      {"spare removed", [](Saves& s) { std::filesystem::remove(s.spare()); }},
      {"spare's name taken by a folder",
       [](Saves& s) {
         std::filesystem::remove(s.spare());
         std::filesystem::create_directory(s.spare());
       }},
      {"file replaced by another program",
       [](Saves& s) { ASSERT_TRUE(replace_file_atomically(s.path(), "{\"files\": {\"z\": 9}}")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Saves s;
    s.save("{\"files\": {\"a\": 1}}");
    s.save("{\"files\": {\"a\": 1, \"b\": 2}}");
    const std::string spare_before = text_of(s.spare());
    c.meddle(s);
    for (const std::string content : {"{\"files\": {\"a\": 1, \"b\": 2, \"c\": 3}}",
                                      "{\"files\": {\"a\": 1, \"b\": 2, \"c\": 4}}",
                                      "{\"files\": {\"a\": 1, \"b\": 2, \"c\": 4, \"d\": 5}}"}) {
      s.save(content);
      EXPECT_EQ(text_of(s.path()), content);
    }
    // Only the hard-link case leaves a backup, and it must still hold the spare as it was before
    // the later saves.
    if (std::filesystem::exists(s.dir.path() / "backup")) {
      EXPECT_EQ(text_of(s.dir.path() / "backup"), spare_before);
    }
  }
}

TEST(SpareFileSaver, AReaderOfTheFileBeforeASaveGoesOnReadingWhatItOpened) {
  Saves s;
  s.save("first content");
  s.save("second content");
  const int reader = ::open(s.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  s.save("third content, longer");
  char bytes[64] = {};
  // The reader's descriptor still refers to the inode it opened, which must still hold the second
  // content.
  const ssize_t got = ::pread(reader, bytes, sizeof bytes, 0);
  ::close(reader);
  // A failed pread gives -1, which is clamped to 0 so that the comparison fails.
  EXPECT_EQ(std::string(bytes, size_t(std::max<ssize_t>(got, 0))), "second content");
  EXPECT_EQ(text_of(s.path()), "third content, longer");
}

}  // namespace
}  // namespace vandrel
