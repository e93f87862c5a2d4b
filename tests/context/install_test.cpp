// scripts/install for a user of its own: the desktop entry that ties windows and notifications to
// the application, and the command on PATH.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "context/source_files.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::source_path;

class Install : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"build/vandrel-desktop", "other build/vandrel-desktop"}) {
      fs::create_directories((dir.path() / name).parent_path());
      std::ofstream(dir.path() / name) << "#!/bin/sh\n";
    }
  }

  // Runs the script in a clean environment whose home is the test's, under the given umask;
  // gives its exit status.
  int install(const fs::path& built, const char* umask = "022") {
    const std::string line = std::string("umask ") + umask + " && env -i HOME='" + home.string() +
                             "' PATH=/usr/bin:/bin bash '" +
                             source_path("scripts/install").string() + "' '" + built.string() +
                             "' 2>'" + (dir.path() / "stderr").string() + "'";
    return std::system(line.c_str());
  }

  std::string standard_error() const { return read_bytes(dir.path() / "stderr"); }

  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path command = home / ".local/bin/vandrel-desktop";
  const fs::path program = dir.path() / "build/vandrel-desktop";
  const fs::path other = dir.path() / "other build/vandrel-desktop";
};

TEST_F(Install, TheEntryNamesTheProgramAndTheWindowsClass) {
  // The desktop reads the entry whatever the user's umask.
  ASSERT_EQ(install(program, "077"), 0) << standard_error();
  const fs::path entry_path = home / ".local/share/applications/io.vandrel.desktop.desktop";
  EXPECT_EQ(test::mode_of(entry_path), 0644);
  const std::string entry = read_bytes(entry_path);
  EXPECT_NE(entry.find("\nExec=" + fs::canonical(program).string() + " %F\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=io.vandrel.desktop\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=io.vandrel.desktop\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(home / ".local/share/icons/hicolor/32x32/apps/io.vandrel.desktop.png"));
}

// The command is a link to the program, made with its folder, and replaced by the next install.
TEST_F(Install, TheCommandLinksToTheProgramInstalledLast) {
  ASSERT_EQ(install(program), 0) << standard_error();
  ASSERT_TRUE(fs::is_symlink(command));
  EXPECT_EQ(fs::read_symlink(command), fs::canonical(program));

  ASSERT_EQ(install(other), 0) << standard_error();
  EXPECT_EQ(fs::read_symlink(command), fs::canonical(other));

  // A link whose program is gone is replaced all the same.
  fs::remove(other);
  ASSERT_EQ(install(program), 0) << standard_error();
  EXPECT_EQ(fs::read_symlink(command), fs::canonical(program));
}

TEST_F(Install, AFileThatIsNotALinkIsLeftAlone) {
  fs::create_directories(command.parent_path());
  std::ofstream(command) << "the user's own\n";
  ASSERT_EQ(install(program), 0) << standard_error();
  EXPECT_FALSE(fs::is_symlink(command));
  EXPECT_EQ(read_bytes(command), "the user's own\n");
  EXPECT_NE(standard_error().find("is not a link"), std::string::npos) << standard_error();
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/io.vandrel.desktop.desktop"));
}

}  // namespace
}  // namespace vandrel
