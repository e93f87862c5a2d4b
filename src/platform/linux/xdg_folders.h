#pragma once

#include "platform/known_folders.h"

namespace vandrel {

// roaming = $XDG_CONFIG_HOME (else ~/.config), local = $XDG_DATA_HOME (else ~/.local/share),
// desktop = the XDG user folder DESKTOP (else ~/Desktop).
KnownFolders xdg_known_folders();

}  // namespace vandrel
