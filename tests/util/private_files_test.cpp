#include "util/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/file_modes.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/read_file.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::ScopedUmask;

TEST(PrivateFolder, MakesMissingFoldersPrivateAndTightensOnlyTheProgramsOwn) {
  const ScopedUmask usual(022);
  test::TempDir temp;
  // ~/.local/share as most desktops leave it.
  const auto data_home = temp.path() / "share";
  fs::create_directory(data_home);
  ASSERT_EQ(chmod(data_home.c_str(), 0755), 0);

  // A first start: the program's own folder and every missing one on the way are 0700.
  const auto missing_parent = temp.path() / "state";
  ASSERT_TRUE(make_private_folder(missing_parent / "io.vandrel.desktop", "logs").ok());
  EXPECT_EQ(mode_of(missing_parent), 0700);
  EXPECT_EQ(mode_of(missing_parent / "io.vandrel.desktop"), 0700);
  EXPECT_EQ(mode_of(missing_parent / "io.vandrel.desktop" / "logs"), 0700);

  // An earlier version's folders: the program's own lose group and other access, the data home
  // above them is left alone, and what is narrower than 0700 is not widened.
  const auto own = data_home / "io.vandrel.desktop";
  fs::create_directories(own / "logs");
  fs::create_directories(own / "webview");
  ASSERT_EQ(chmod(own.c_str(), 0755), 0);
  ASSERT_EQ(chmod((own / "logs").c_str(), 0750), 0);
  ASSERT_EQ(chmod((own / "webview").c_str(), 0500), 0);
  ASSERT_TRUE(make_private_folder(own, "logs").ok());
  ASSERT_TRUE(make_private_folder(own / "webview").ok());
  EXPECT_EQ(mode_of(data_home), 0755);
  EXPECT_EQ(mode_of(own), 0700);
  EXPECT_EQ(mode_of(own / "logs"), 0700);
  EXPECT_EQ(mode_of(own / "webview"), 0500);
}

TEST(PrivateFolder, AnUmaskThatNarrowsIsNoMatterAndAFileInTheWayIsTheError) {
  test::TempDir temp;
  {
    const ScopedUmask narrow(0277);
    ASSERT_TRUE(make_private_folder(temp.path() / "a", "b").ok());
  }
  EXPECT_EQ(mode_of(temp.path() / "a"), 0700);
  EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700);

  std::ofstream(temp.path() / "file") << "in the way";
  const Status below_a_file = make_private_folder(temp.path() / "file" / "io.vandrel.desktop");
  ASSERT_FALSE(below_a_file.ok());
  EXPECT_EQ(below_a_file.error(), "Not a directory (os error 20)");
  const Status a_file = make_private_folder(temp.path(), "file");
  ASSERT_FALSE(a_file.ok());
  EXPECT_EQ(a_file.error(), "Not a directory (os error 20)");
}

TEST(OpenWithMode, TheFileHasExactlyTheModeWhateverTheUmaskOrItsEarlierMode) {
  struct Case {
    const char* name;
    mode_t umask;
    int earlier;  // -1: no file yet
    mode_t mode;
  };
  const Case cases[] = {
      {"new, usual umask", 022, -1, kPrivateFileMode},
      {"new, umask narrower than the mode", 0277, -1, kPrivateFileMode},
      {"an earlier version's", 022, 0644, kPrivateFileMode},
      {"readable, private umask", 077, -1, kReadableFileMode},
      {"readable over a private one", 022, 0600, kReadableFileMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const auto path = temp.path() / "file";
    if (c.earlier >= 0) {
      std::ofstream(path) << "kept";
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.earlier)), 0);
    }
    const ScopedUmask mask(c.umask);
    const int fd = open_with_mode(path, O_WRONLY | O_APPEND, c.mode);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_EQ(mode_of(path), static_cast<int>(c.mode));
    if (c.earlier >= 0) {
      EXPECT_EQ(*read_file(path), "kept");
    }
  }
}

// Callers that take the next free name rely on EEXIST.
TEST(OpenWithMode, FailsAsOpenDoesAndLeavesATakenNameAlone) {
  test::TempDir temp;
  std::ofstream(temp.path() / "taken") << "someone else's";
  errno = 0;
  EXPECT_EQ(open_with_mode(temp.path() / "taken", O_WRONLY | O_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(*read_file(temp.path() / "taken"), "someone else's");
  EXPECT_EQ(open_with_mode(temp.path() / "missing" / "file", O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The new content is the temporary file renamed, so its mode is the one the temporary file had
// from its first byte.
TEST(ReplaceFileAtomically, TheNewFileIsPrivateUnlessAskedOtherwise) {
  test::TempDir temp;
  const auto path = temp.path() / "config.json";
  std::ofstream(path) << "an earlier version's";
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  {
    const ScopedUmask usual(022);
    ASSERT_TRUE(replace_file_atomically(path, "{}").ok());
  }
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(*read_file(path), "{}");

  const auto entry = temp.path() / "io.vandrel.desktop.desktop";
  {
    const ScopedUmask private_umask(077);
    ASSERT_TRUE(replace_file_atomically(entry, "[Desktop Entry]\n", kReadableFileMode).ok());
  }
  EXPECT_EQ(mode_of(entry), 0644);
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace vandrel
