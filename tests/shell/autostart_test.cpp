/*
 * Tests the autostart entry of a Linux desktop: how each argument is quoted for the Exec key, the
 * file that enable writes with its path, mode and text, that enable and disable can each be
 * repeated, that a file standing where the folder should be makes enable fail, and that
 * running_program gives this test binary's absolute path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/linux/xdg_autostart.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

// Reads the whole file into one string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XdgAutostart, ArgumentsAreQuotedAsTheDesktopEntryRulesAsk) {
  struct Case {
    const char* argument;
    const char* exec;
  };
  // Plain arguments stay bare; a space, semicolon, tilde or empty argument brings quotes, inside
  // which quote, dollar, backquote and backslash each get a backslash; a percent sign is doubled,
  // quoted or not.
  const Case cases[] = {
      {"/usr/bin/vandrel-desktop", "/usr/bin/vandrel-desktop"},
      {"--hidden", "--hidden"},
      {"/opt/My Apps/vandrel", "\"/opt/My Apps/vandrel\""},
      {"/opt/a\"b$c`d\\e", "\"/opt/a\\\"b\\$c\\`d\\\\e\""},
      {"/opt/100%/v", "/opt/100%%/v"},
      {"/opt/x;y", "\"/opt/x;y\""},
      {"/home/u/~tools/v", "\"/home/u/~tools/v\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.exec) << c.argument;
}

TEST(XdgAutostart, TheEntryStartsTheProgramHiddenAndEnableAndDisableAreIdempotent) {
  test::TempDir home;
  // The program path holds a space and a backslash, to exercise quoting in the written Exec line.
  const XdgAutostart autostart(home.path(), "/opt/Vandrel Desktop/vandrel\\desktop", {"--hidden"});
  EXPECT_EQ(autostart.entry_path(), home.path() / "autostart" / "io.vandrel.desktop.desktop");
  EXPECT_FALSE(autostart.is_enabled());
  // Disabling with no entry present still succeeds.
  EXPECT_TRUE(autostart.disable().ok());

  {
    // The desktop reads the entry, whatever umask the program was started with.
    const test::ScopedUmask private_umask(077);
    ASSERT_TRUE(autostart.enable().ok());
    ASSERT_TRUE(autostart.enable().ok());
  }
  EXPECT_TRUE(autostart.is_enabled());
  // The mode is 0644 even though the entry was written under a 077 umask.
  EXPECT_EQ(test::mode_of(autostart.entry_path()), 0644);
  // The backslash is doubled once for the quotes and again for the string value.
  EXPECT_EQ(read(autostart.entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Vandrel Desktop\n"
            "Exec=\"/opt/Vandrel Desktop/vandrel\\\\\\\\desktop\" --hidden\n"
            "Icon=io.vandrel.desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(autostart.disable().ok());
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled());
  // Disable removes the entry but leaves the autostart folder in place.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "autostart"));
}

TEST(XdgAutostart, AFolderThatCannotBeMadeIsAnError) {
  test::TempDir home;
  // A regular file named autostart stops the folder from being made.
  std::ofstream(home.path() / "autostart") << "a file in the way";
  const XdgAutostart autostart(home.path(), "/usr/bin/vandrel-desktop", {"--hidden"});
  EXPECT_FALSE(autostart.enable().ok());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(XdgAutostart, TheRunningProgramIsAnAbsolutePath) {
  const auto program = running_program();
  ASSERT_TRUE(program.ok());
  EXPECT_TRUE(program->is_absolute());
  // This check only holds inside the shell_tests binary.
  EXPECT_EQ(program->filename(), "shell_tests");
}

}  // namespace
}  // namespace vandrel
