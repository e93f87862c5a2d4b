#pragma once

// The three web-view windows, known by their labels: "main" (the web application), "settings"
// and "onboarding" (the local pages). These bring a window to the user; none reports failure.
// Main thread only.

#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vandrel {

class App;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSettingsWindow = "settings";
inline constexpr const char* kOnboardingWindow = "onboarding";

// What each window is built from: its title, inner size and the rest.
WindowOptions main_window_options(std::string url, NavigationFilter navigation_filter);
WindowOptions settings_window_options();
WindowOptions onboarding_window_options();

// Shows, restores and focuses the main window; nothing when it does not exist yet.
void show_main_window(App& app);
// Brings the settings window forward, or builds it.
void show_settings_window(App& app);
// Brings the onboarding window forward, or builds it.
void show_onboarding_window(App& app);
// The settings or the connection changed by another road than the settings window's own: an
// open settings window loads its page afresh, so that it shows them before it can save over them.
// Nothing when the change came from the settings window itself (`changed_by` is its label) or
// there is no settings window.
void reload_settings_window(App& app, std::string_view changed_by = {});

}  // namespace vandrel
