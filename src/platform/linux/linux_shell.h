#pragma once

// The desktop shell on GTK 3 and WebKitGTK: the GTK main loop, the web-view windows, the tray
// icon, the command bridge with its admission rule, and the shell's services (browser, folder
// dialog, sign-in autostart, the updater's install step). Built from the program's content (its
// pages, their scripts, the icon and the access rule), which it keeps until the process ends.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/app_indicator_tray.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/web_view_host.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/shell.h"
#include "platform/shell_content.h"

namespace vandrel {

struct LinuxShellOptions {
  // Where the web views keep their data (cookies among it) and cache; both are made private
  // folders, and the cookie store a private file.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // The folder of the web process's side of the main window's guard; none: no guarded window
  // loads.
  std::optional<std::filesystem::path> web_extensions_dir;
  // Where the tray icon's image file goes.
  std::filesystem::path runtime_dir;
  // The sign-in autostart entry's home ($XDG_CONFIG_HOME) and the program it starts.
  std::filesystem::path config_home;
  std::filesystem::path program;
};

class LinuxShell final : public Shell {
 public:
  // GTK must be open (init_gtk). The loop outlives the shell.
  LinuxShell(GtkLoop& loop, ShellContent content, LinuxShellOptions options);
  ~LinuxShell() override;

  bool post_to_main(std::function<void()> work) override;
  WebWindow* window(std::string_view label) override;
  Status build_window(const WindowOptions& options) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::optional<Icon> default_window_icon() override;
  Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemOptions& options) override;
  Result<std::shared_ptr<Menu>> create_menu(
      const std::vector<std::shared_ptr<MenuItem>>& items) override;
  Status build_tray(TrayOptions options) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  void set_command_handler(CommandHandler handler) override;
  void exit_event_loop(int status) override;
  Status open_url(const std::string& url) override;
  void pick_folder(FolderPicked done) override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  Status start_installer_and_exit(const std::filesystem::path& installer) override;

 private:
  void take_call(PageCall call);

  GtkLoop& loop_;
  ShellContent content_;
  XdgAutostart autostart_;
  WindowEventHandler window_event_handler_;
  CommandHandler command_handler_;
  std::unique_ptr<WebViewHost> host_;
  std::map<std::string, std::unique_ptr<AppIndicatorTray>, std::less<>> trays_;
  std::filesystem::path runtime_dir_;
};

}  // namespace vandrel
