#pragma once

// The onboarding page's commands (start_pairing is the settings page's too).

#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

class App;
struct DaemonHandle;

inline constexpr const char* kInboxFolderName = "Vandrel-Inbox";

// Pairs through the browser (up to 300 s; run it in a task) and, when that worked, wakes the
// folder watcher and has an open settings window reloaded (unless the call came from it,
// `from_window` being the calling window's label) before giving pairing's text.
Result<std::string> start_pairing(App& app, const DaemonHandle& daemon,
                                  std::string_view from_window = {});

// Makes sure a watch folder is set: with none, creates "Vandrel-Inbox" on the Desktop (in the
// current folder when there is no Desktop), saves it as the only one and reloads an open settings
// window (unless the call came from it). Wakes the folder watcher and gives the first watch
// folder. A failure wakes nothing. Main thread only.
Result<std::string> complete_onboarding(App& app, const DaemonHandle& daemon,
                                        std::string_view from_window = {});

// Asks the onboarding window to close and shows the main window.
void finish_onboarding(App& app);

// Shows the settings window, building it when there is none.
void open_settings_window(App& app);

}  // namespace vandrel
