/*
 * Tests hash_file, which reads a file in pieces and gives its SHA-256 as lower-case hex along with
 * the number of bytes read. It fails when the file cannot be opened or read.
 */
#include "uploader/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vandrel {
namespace {

void write_file(const std::filesystem::path& path, const std::string& content) {
  // The temporary ofstream closes at the end of the statement, so the content is on disk before
  // hash_file opens it.
  std::ofstream(path, std::ios::binary) << content;
}

TEST(HashFile, GivesTheLowerCaseDigestAndTheByteCount) {
  test::TempDir dir;
  struct Case {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many times the buffer, ending in a partial read.
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Every case reuses one path. Opening without append truncates the file, so each case hashes
    // only its own content.
    const auto path = dir.path() / "file.pdf";
    write_file(path, c.content);
    const auto digest = hash_file(path);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->sha256, c.sha256);
    // The byte count is the content's length, which is 0 for the empty file.
    EXPECT_EQ(digest->byte_count, c.content.size());
  }
}

TEST(HashFile, FailsForAFileThatCannotBeRead) {
  test::TempDir dir;
  EXPECT_FALSE(hash_file(dir.path() / "missing.pdf"));
  EXPECT_FALSE(hash_file(dir.path()));  // a folder opens but cannot be read
}

}  // namespace
}  // namespace vandrel
