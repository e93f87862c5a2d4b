/*
 * Builds the option sets of the three windows and brings them forward through the shell, finding
 * each by its label. The main window is only shown here, never built; the settings and onboarding
 * windows are built on first use through show_local_window.
 */
#include "ui/windows.h"

#include <utility>

#include "app/app.h"
#include "platform/shell.h"

namespace vandrel {

namespace {

// Brings an existing local window forward (it is not restored from the minimised state), or
// builds it; failures are dropped and the next call tries again.
void show_local_window(App& app, const WindowOptions& options) {
  // An existing window is found by its label, so a second call never builds a second one.
  if (WebWindow* window = app.shell().window(options.label)) {
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  (void)app.shell().build_window(options);
}

}  // namespace

WindowOptions main_window_options(std::string url, NavigationFilter navigation_filter) {
  // Built hidden (`visible = false`); show_main_window is what makes it appear.
  return WindowOptions{.label = kMainWindow,
                       .url = std::move(url),
                       .title = "Vandrel",
                       .width = 1280,
                       .height = 820,
                       .min_width = 900,
                       .min_height = 600,
                       .visible = false,
                       .navigation_filter = std::move(navigation_filter)};
}

WindowOptions settings_window_options() {
  // Resizable, unlike the onboarding window's fixed 520 by 560.
  return WindowOptions{.label = kSettingsWindow,
                       .url = "settings.html",
                       .local_page = true,
                       .title = "Vandrel — הגדרות",
                       .width = 560,
                       .height = 720,
                       .resizable = true};
}

WindowOptions onboarding_window_options() {
  return WindowOptions{.label = kOnboardingWindow,
                       .url = "onboarding.html",
                       .local_page = true,
                       .title = "Vandrel",
                       .width = 520,
                       .height = 560,
                       .resizable = false};
}

// Unlike show_local_window, this also restores a minimised window.
void show_main_window(App& app) {
  WebWindow* window = app.shell().window(kMainWindow);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void show_settings_window(App& app) { show_local_window(app, settings_window_options()); }

void show_onboarding_window(App& app) { show_local_window(app, onboarding_window_options()); }

void reload_settings_window(App& app, std::string_view changed_by) {
  // The default empty `changed_by` never equals the label, so callers that pass nothing always
  // reload an open settings window.
  if (changed_by == kSettingsWindow) return;
  if (WebWindow* window = app.shell().window(kSettingsWindow)) (void)window->reload();
}

}  // namespace vandrel
