#pragma once

// The tray icon "tray" and its three-item menu.

#include <string>

#include "util/result.h"

namespace vandrel {

class App;

inline constexpr const char* kTrayId = "tray";
inline constexpr const char* kTrayTooltip = "Vandrel Desktop";

// Creates the items "open", "settings" and "quit", the menu, then the icon with the default
// window icon, the tooltip, the menu opening on a left click too and on_tray_menu_event as its
// handler. The first failure is returned as the shell gave it. Main thread only.
Status build_tray(App& app);

// Acts on the chosen item by its exact id: shows the main or the settings window, or ends the
// event loop with exit status 0; any other id does nothing. Main thread only.
void on_tray_menu_event(App& app, const std::string& item_id);

}  // namespace vandrel
