/*
 * Tests how xdg_known_folders finds the roaming data, local data and desktop folders. Most tests
 * give it a lookup over a map instead of the process environment, write a user-dirs.dirs file
 * under a temporary home, and compare the three paths it returns. The cases show that
 * XDG_CONFIG_HOME and XDG_DATA_HOME count only when absolute. They show that the desktop comes
 * from the last quoted XDG_DESKTOP_DIR line starting with $HOME or /. They also show that the call
 * without arguments reads the real environment, which ScopedEnvironment sets and then puts back.
 */
#include "platform/linux/xdg_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vandrel {
namespace {

using std::filesystem::path;
using Environment = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays valid after the caller's map is gone. A name
// not in the map gives nullopt, which is not the same as a name set to the empty string.
EnvironmentLookup lookup(const Environment& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// The folder is created first because the ofstream does not create missing parents; without it the
// file would silently not be written.
void write_user_dirs(const path& config, const std::string& text) {
  std::filesystem::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << text;
}

TEST(XdgKnownFolders, RelativeOrEmptyValuesAreIgnored) {
  test::TempDir temp;
  const path home = temp.path() / "home";
  write_user_dirs(home / ".config", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  const path other = temp.path() / "other";
  // The "absolute values" case expects /srv/desk, so the user folder list is read from the config
  // folder chosen, here `other`, and not from $HOME/.config.
  write_user_dirs(other, "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
  const struct {
    const char* name;
    Environment environment;
    path roaming, local, desktop;
  } cases[] = {
      {"defaults",
       {{"HOME", home}},
       home / ".config",
       home / ".local/share",
       home / "Schreibtisch"},
      {"absolute values",
       {{"HOME", home}, {"XDG_CONFIG_HOME", other}, {"XDG_DATA_HOME", "/data"}},
       other,
       "/data",
       "/srv/desk"},
      {"relative values",
       {{"HOME", home}, {"XDG_CONFIG_HOME", "other"}, {"XDG_DATA_HOME", ".local/share"}},
       home / ".config",
       home / ".local/share",
       home / "Schreibtisch"},
      {"empty values",
       {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       home / ".config",
       home / ".local/share",
       home / "Schreibtisch"},
  };
  // The files written above stay in place for every case; only the environment given to the lookup
  // changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownFolders folders = xdg_known_folders(lookup(c.environment));
    EXPECT_EQ(folders.roaming_data, c.roaming);
    EXPECT_EQ(folders.local_data, c.local);
    EXPECT_EQ(folders.desktop, c.desktop);
  }
}

TEST(XdgKnownFolders, DesktopFromTheUserFolderList) {
  test::TempDir temp;
  const path home = temp.path();
  const struct {
    const char* text;  // of user-dirs.dirs; null: no such file
    path desktop;
  } cases[] = {
      {nullptr, home / "Desktop"},
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home / "Bureau"},
      {"  XDG_DESKTOP_DIR = \"$HOME/שולחן עבודה\"\n", home / "שולחן עבודה"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
      {"XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", home / "B"},
      // Values that are neither under $HOME nor absolute do not count.
      {"XDG_DESKTOP_DIR=\"desk\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/desk\n", home / "Desktop"},
      {"#XDG_DESKTOP_DIR=\"$HOME/desk\"\n", home / "Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    // The whole config folder is cleared for each case, so a file left by an earlier case cannot
    // reach the no-file case, which expects the default Desktop.
    std::filesystem::remove_all(home / ".config");
    if (c.text) write_user_dirs(home / ".config", c.text);
    EXPECT_EQ(xdg_known_folders(lookup({{"HOME", home}})).desktop, c.desktop);
  }
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  // Each old value, or its absence, is saved before setenv overwrites it (overwrite flag 1).
  explicit ScopedEnvironment(const Environment& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // A variable that had a value gets it back, and one that had none is unset again, so later tests
  // see the environment unchanged.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The program's own call reads the process environment.
TEST(XdgKnownFolders, TheProcessEnvironmentWithARelativeValue) {
  test::TempDir temp;
  // HOME points into the temporary folder, so the defaults fall under it. The relative
  // XDG_CONFIG_HOME must be ignored in favour of $HOME/.config.
  const ScopedEnvironment environment({{"HOME", temp.path()},
                                       {"XDG_CONFIG_HOME", "relative/config"},
                                       {"XDG_DATA_HOME", temp.path() / "data"}});
  const KnownFolders folders = xdg_known_folders();
  EXPECT_EQ(folders.roaming_data, temp.path() / ".config");
  EXPECT_EQ(folders.local_data, temp.path() / "data");
  // No user-dirs.dirs exists under this home, so the desktop falls back to Desktop.
  EXPECT_EQ(folders.desktop, temp.path() / "Desktop");
}

}  // namespace
}  // namespace vandrel
