/*
 * Tests is_uploadable: the table shows it takes a name only if it is valid UTF-8, not hidden, a
 * lock or a temporary file, and ends in one of the listed image or PDF extensions in any letter
 * case, and only if the path then stands for a non-empty file, through a link if need be.
 * make_entry builds each kind of entry, and each case gets a folder of its own.
 */
#include "watcher/file_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// The kinds of entry a case's name is made to stand for; kNone leaves the name missing.
enum class Entry {
  kNone,
  kFile,
  kEmptyFile,
  kFolder,
  kLinkToFile,
  kDanglingLink,
  kLinkToFolder,
  kLinkLoop
};

struct FilterCase {
  std::string name;
  Entry entry;
  bool uploadable;
};

void make_entry(const fs::path& path, Entry entry) {
  // Links point at a sibling called target, a name no case uses.
  const fs::path target = path.parent_path() / "target";
  switch (entry) {
    case Entry::kNone:
      break;
    case Entry::kFile:
      test::write_file(path);
      break;
    case Entry::kEmptyFile:
      test::write_file(path, "");
      break;
    case Entry::kFolder:
      fs::create_directories(path);
      break;
    case Entry::kLinkToFile:
      test::write_file(target);
      fs::create_symlink(target, path);
      break;
    case Entry::kDanglingLink:
      fs::create_symlink(target, path);
      break;
    case Entry::kLinkToFolder:
      fs::create_directories(target);
      fs::create_symlink(target, path);
      break;
    case Entry::kLinkLoop:
      // The link names itself relative to its folder, so following it never reaches a file.
      fs::create_symlink(path.filename(), path);
      break;
  }
}

TEST(FileFilter, JudgesNamesThenTheFile) {
  const std::string long_name = std::string(251, 'n') + ".pdf";  // 255 bytes, the longest name
  // 300 bytes, past the 255-byte limit on a name, so it is never created and must be refused with
  // nothing behind it.
  const std::string too_long = std::string(296, 'n') + ".pdf";
  const FilterCase cases[] = {
      // Every accepted extension, in any letter case.
      {"a.pdf", Entry::kFile, true},
      {"a.png", Entry::kFile, true},
      {"a.jpg", Entry::kFile, true},
      {"a.jpeg", Entry::kFile, true},
      {"a.tif", Entry::kFile, true},
      {"a.tiff", Entry::kFile, true},
      {"a.webp", Entry::kFile, true},
      {"a.heic", Entry::kFile, true},
      {"a.bmp", Entry::kFile, true},
      {"scan.PDF", Entry::kFile, true},
      {"Photo.JPEG", Entry::kFile, true},
      {"x.HeIc", Entry::kFile, true},
      {"חשבונית.pdf", Entry::kFile, true},
      {"\xF0\x9F\x93\x84 scan.pdf", Entry::kFile, true},
      {long_name, Entry::kFile, true},
      // Lock, hidden and temporary files, and other types.
      {"~$report.pdf", Entry::kFile, false},
      {".scan.pdf", Entry::kFile, false},
      {"letter.tmp", Entry::kFile, false},
      {"letter.TMP", Entry::kFile, false},
      {"invoice.pdf.tmp", Entry::kFile, false},
      {"notes", Entry::kFile, false},
      {"README", Entry::kFile, false},
      {"scan.", Entry::kFile, false},
      {"anim.gif", Entry::kFile, false},
      {"letter.docx", Entry::kFile, false},
      {"a.pdf.txt", Entry::kFile, false},
      {"x.T\xC4\xB0"
       "F",
       Entry::kFile, false},  // Turkish dotted capital I lower-cases to two
      // Names that are not UTF-8: a stray byte, an overlong "/", a surrogate, a cut sequence.
      {"\xFF.pdf", Entry::kFile, false},
      {"\xC0\xAF.pdf", Entry::kFile, false},
      {"\xED\xA0\x80.pdf", Entry::kFile, false},
      {"scan\xE2\x82.pdf", Entry::kFile, false},
      // What the name stands for.
      {"empty.pdf", Entry::kEmptyFile, false},
      {"archive.pdf", Entry::kFolder, false},
      {"link.pdf", Entry::kLinkToFile, true},
      {"dangling.pdf", Entry::kDanglingLink, false},
      {"folder-link.pdf", Entry::kLinkToFolder, false},
      {"loop.pdf", Entry::kLinkLoop, false},
      {"missing.pdf", Entry::kNone, false},
      {too_long, Entry::kNone, false},
  };
  test::TempDir temp;
  int index = 0;
  for (const auto& c : cases) {
    // A folder per case, so that names may repeat and links have a target of their own.
    const fs::path folder = temp.path() / std::to_string(index++);
    fs::create_directories(folder);
    const fs::path path = folder / c.name;
    make_entry(path, c.entry);
    // Only the first 40 bytes of a name are printed, so the long names do not flood a failure
    // message.
    EXPECT_EQ(is_uploadable(path), c.uploadable) << "name " << c.name.substr(0, 40);
  }
}

TEST(FileFilter, PathsWithoutAFileNameAreRejected) {
  test::TempDir temp;
  test::write_file(temp.path() / "a" / "x.pdf");
  // None of these ends in a file's name: the empty path, the root, a .. step, and a trailing
  // separator after a real file.
  for (const fs::path& path :
       {fs::path(), fs::path("/"), temp.path() / "a" / "..", temp.path() / "a" / "x.pdf" / ""})
    EXPECT_FALSE(is_uploadable(path)) << path;
}

TEST(FileFilter, AnEmptyFileBecomesUploadableOnceItHoldsAByte) {
  test::TempDir temp;
  const fs::path path = temp.path() / "scan.pdf";
  // The same path is judged twice, so emptiness must be checked afresh on each call.
  test::write_file(path, "");
  EXPECT_FALSE(is_uploadable(path));
  test::write_file(path, "x");
  EXPECT_TRUE(is_uploadable(path));
}

}  // namespace
}  // namespace vandrel
