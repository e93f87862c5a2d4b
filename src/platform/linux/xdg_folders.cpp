/*
 * Works out the configuration, data and desktop folders of the XDG layout from an environment
 * lookup; a default lookup reads the process's environment. Home comes from HOME or the account's
 * home. Configuration and data come from their variables when those hold absolute paths, else from
 * fixed folders under home. The desktop is read from user-dirs.dirs in the chosen configuration
 * folder, else Desktop under home. A folder stays empty when neither its variable nor home yields
 * one.
 */
#include "platform/linux/xdg_folders.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace vandrel {

namespace {

using std::filesystem::path;

std::optional<path> absolute_value(const EnvironmentLookup& environment, const char* name) {
  auto value = environment(name);
  // Empty and relative values fall through to the default under home, just as an unset variable
  // would.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return path(*value);
}

std::optional<path> home_folder(const EnvironmentLookup& environment) {
  // A non-empty HOME is taken as it stands.
  if (auto home = environment("HOME"); home && !home->empty()) return path(*home);
  // The account's home folder, when HOME is not set.
  const char* account_home = g_get_home_dir();
  if (account_home == nullptr || *account_home == '\0') return std::nullopt;
  return path(account_home);
}

std::optional<path> under_home(const std::optional<path>& home, const char* relative) {
  if (!home) return std::nullopt;
  return *home / relative;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// XDG_DESKTOP_DIR of user-dirs.dirs, whose lines read XDG_DESKTOP_DIR="$HOME/Desktop" or name
// an absolute path in the quotes; any other value does not count. The last such line holds.
std::optional<path> desktop_from_user_dirs(const path& config, const std::optional<path>& home) {
  // A missing or unreadable file yields no lines, so the result is empty and the caller falls back
  // to Desktop under home.
  std::ifstream file(config / "user-dirs.dirs");
  std::optional<path> desktop;
  for (std::string line; std::getline(file, line);) {
    std::string_view rest = line;
    skip_blanks(rest);
    if (!rest.starts_with("XDG_DESKTOP_DIR")) continue;
    rest.remove_prefix(std::string_view("XDG_DESKTOP_DIR").size());
    skip_blanks(rest);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    skip_blanks(rest);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    // The last quote on the line closes the value, so XDG_DESKTOP_DIR="$HOME/Desk" # x gives
    // $HOME/Desk.
    const auto end = rest.rfind('"');
    if (end == std::string_view::npos) continue;
    std::string_view value = rest.substr(0, end);
    // With home /home/u, "$HOME/Work" gives /home/u/Work, and "$HOME" or "$HOME/" gives /home/u
    // itself. Leading slashes are stripped because appending an absolute part would replace home.
    if (value.starts_with("$HOME")) {
      if (!home) continue;
      value.remove_prefix(std::string_view("$HOME").size());
      while (value.starts_with('/')) value.remove_prefix(1);
      desktop = value.empty() ? *home : *home / value;
    } else if (value.starts_with('/')) {
      desktop = path(value);
    }
  }
  return desktop;
}

}  // namespace

KnownFolders xdg_known_folders(const EnvironmentLookup& environment) {
  const auto home = home_folder(environment);
  auto config = absolute_value(environment, "XDG_CONFIG_HOME");
  if (!config) config = under_home(home, ".config");
  auto data = absolute_value(environment, "XDG_DATA_HOME");
  if (!data) data = under_home(home, ".local/share");
  std::optional<path> desktop;
  // user-dirs.dirs is read only when a configuration folder is known.
  if (config) desktop = desktop_from_user_dirs(*config, home);
  if (!desktop) desktop = under_home(home, "Desktop");
  return KnownFolders{.roaming_data = config, .local_data = data, .desktop = desktop};
}

KnownFolders xdg_known_folders() {
  return xdg_known_folders([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable that is set but empty yields an empty string, which the callers treat like an
    // unset one.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace vandrel
