/*
 * Shows the program's windows by label: the main window only when it already exists, and the
 * settings and onboarding windows, local pages, built on their first call and brought forward on
 * later ones.
 */
#include "main/windows.h"

#include "app/app.h"
#include "platform/shell.h"

namespace vandrel {

namespace {

// Brings an existing local window forward (it is not restored from the minimised state), or
// builds it; failures are dropped and the next call tries again.
void show_local_window(App& app, const WindowOptions& options) {
  if (WebWindow* window = app.shell().window(options.label)) {
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  (void)app.shell().build_window(options);
}

}  // namespace

void show_main_window(App& app) {
  // Nothing is built here: without an existing main window the call does nothing. Unlike the local
  // windows, this one is also restored from the minimised state.
  WebWindow* window = app.shell().window(kMainWindow);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void show_settings_window(App& app) {
  // These options matter only when no window has the label yet; an open settings window keeps its
  // size and title.
  show_local_window(app, WindowOptions{.label = kSettingsWindow,
                                       .url = "settings.html",
                                       .local_page = true,
                                       .title = "Vandrel — הגדרות",
                                       .width = 560,
                                       .height = 720,
                                       .resizable = true});
}

void show_onboarding_window(App& app) {
  show_local_window(app, WindowOptions{.label = kOnboardingWindow,
                                       .url = "onboarding.html",
                                       .local_page = true,
                                       .title = "Vandrel",
                                       .width = 520,
                                       .height = 560,
                                       .resizable = false});
}

}  // namespace vandrel
