#pragma once

// The tray icon as a StatusNotifierItem (libayatana-appindicator3). Its icon is written as a PNG
// file for the tray host to read; its menu holds plain text items; its title carries the status
// text, since the item has no separate tooltip. Without a tray host on the desktop the item
// simply shows nowhere. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/web_view_host.h"
#include "platform/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace vandrel {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  // The item's id on the bus; also names the icon file.
  std::string id;
  WindowIcon icon;
  // Where the icon's PNG file goes (the user's runtime folder).
  std::filesystem::path icon_dir;
  std::string title;
  std::vector<TrayMenuItem> items;
  // Gets the id of the chosen item.
  std::function<void(const std::string& item_id)> on_menu;
};

class AppIndicatorTray final : public TrayIcon {
 public:
  // Fails when the icon cannot be written or the item cannot be made.
  static Result<std::unique_ptr<AppIndicatorTray>> create(TrayOptions options);
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  // Sets the item's title, which tray hosts show on hover.
  Status set_tooltip(const std::string& text) override;

  const std::filesystem::path& icon_file() const { return icon_file_; }

 private:
  AppIndicatorTray() = default;
  struct Item;

  AppIndicator* indicator_ = nullptr;
  std::filesystem::path icon_file_;
  std::function<void(const std::string&)> on_menu_;
  std::vector<std::unique_ptr<Item>> items_;
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else GLib's fallback.
std::filesystem::path user_runtime_dir();

}  // namespace vandrel
