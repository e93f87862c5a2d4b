/*
 * Carries out the onboarding page's commands: pairing through the browser, making sure a watch
 * folder exists, and closing or showing windows. Commands that change what the folder watcher uses
 * end by sending a Wake through the daemon's wake_tx. Commands that change stored settings ask an
 * open settings window to reload.
 */
#include "commands/onboarding_commands.h"

#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/shared_state.h"
#include "config/config.h"
#include "pairing/pair_with_browser.h"
#include "platform/shell.h"
#include "ui/windows.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace vandrel {

Result<std::string> start_pairing(App& app, const DaemonHandle& daemon,
                                  std::string_view from_window) {
  auto paired = pair_with_browser(app);
  // A failed pairing is handed back as it is, without waking the watcher or reloading a window.
  if (!paired) return paired;
  (void)daemon.wake_tx.send(Wake{});
  (void)app.shell().post_to_main(
      [&app, from = std::string(from_window)] { reload_settings_window(app, from); });
  return paired;
}

Result<std::string> complete_onboarding(App& app, const DaemonHandle& daemon,
                                        std::string_view from_window) {
  AppConfig config = load_config(app);
  if (config.watch_folders.empty()) {
    // For example, a Desktop folder gives <Desktop>/Vandrel-Inbox, while no Desktop gives
    // ./Vandrel-Inbox, relative to the current folder.
    const std::filesystem::path base = app.folders().desktop.value_or(".");
    const std::filesystem::path inbox = base / kInboxFolderName;
    std::error_code ec;
    // create_directories also succeeds when the folder already exists, so a repeated onboarding
    // reuses it.
    std::filesystem::create_directories(inbox, ec);
    if (ec) return os_error(ec);
    config.watch_folders = {decode_utf8_lossy(inbox.native())};
    if (auto saved = save_config(app, config); !saved) return make_error(saved.error());
    reload_settings_window(app, from_window);
  }
  (void)daemon.wake_tx.send(Wake{});
  // Never empty here: it is either the stored list or the one folder just set.
  return config.watch_folders.front();
}

void finish_onboarding(App& app) {
  if (WebWindow* onboarding = app.shell().window(kOnboardingWindow)) (void)onboarding->close();
  show_main_window(app);
}

void open_settings_window(App& app) { show_settings_window(app); }

}  // namespace vandrel
