#pragma once

// The tray icon as a StatusNotifierItem (libayatana-appindicator3). Its icon is written as a PNG
// file for the tray host to read; its menu holds plain text items; its title carries the tooltip
// (the status text), since the item has no separate tooltip. Without a tray host on the desktop the
// item simply shows nowhere. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace vandrel {

// A plain text item of the tray menu.
class TrayMenuItem final : public MenuItem {
 public:
  explicit TrayMenuItem(MenuItemOptions options) : options_(std::move(options)) {}
  const std::string& id() const override { return options_.id; }
  const MenuItemOptions& options() const { return options_; }

 private:
  MenuItemOptions options_;
};

class TrayMenu final : public Menu {
 public:
  explicit TrayMenu(std::vector<std::shared_ptr<TrayMenuItem>> items) : items_(std::move(items)) {}
  const std::vector<std::shared_ptr<TrayMenuItem>>& items() const { return items_; }

 private:
  std::vector<std::shared_ptr<TrayMenuItem>> items_;
};

class AppIndicatorTray final : public TrayIcon {
 public:
  // Writes the icon's PNG into `icon_dir` and puts the item on the bus, its title the tooltip.
  // Fails when the icon cannot be written, the menu is not a TrayMenu or the item cannot be made.
  // The item is its own menu: a host opens it on a left click as on a right one.
  static Result<std::unique_ptr<AppIndicatorTray>> create(TrayOptions options,
                                                          const std::filesystem::path& icon_dir);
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
