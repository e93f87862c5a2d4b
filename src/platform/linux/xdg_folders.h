#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/known_folders.h"

namespace vandrel {

// The value of an environment variable, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// roaming = $XDG_CONFIG_HOME (else ~/.config), local = $XDG_DATA_HOME (else ~/.local/share),
// desktop = XDG_DESKTOP_DIR of user-dirs.dirs in the configuration folder (else ~/Desktop).
// As the XDG base-directory rules say, a relative value of a variable is ignored like an unset
// one. Home is $HOME, else the home folder of the user's account.
KnownFolders xdg_known_folders();
KnownFolders xdg_known_folders(const EnvironmentLookup& environment);

}  // namespace vandrel
