/*
 * Builds the tray icon and its menu, and routes the menu's choices: build_tray creates one item
 * per entry of kMenuItems, wraps them in a menu and hands the menu, with on_tray_menu_event as its
 * handler, to the shell.
 */
#include "ui/tray.h"

#include <array>
#include <memory>
#include <vector>

#include "app/app.h"
#include "platform/shell.h"
#include "ui/windows.h"
#include "util/fatal.h"

namespace vandrel {

namespace {

struct ItemText {
  const char* id;
  const char* text;
};

// The ids are the ones on_tray_menu_event compares against; the text is what the menu shows.
constexpr std::array<ItemText, 3> kMenuItems = {{
    {"open", "פתח את ונדרל"},
    {"settings", "הגדרות"},
    {"quit", "יציאה"},
}};

}  // namespace

Status build_tray(App& app) {
  Shell& shell = app.shell();
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const auto& [id, text] : kMenuItems) {
    auto item = shell.create_menu_item(MenuItemOptions{.id = id, .text = text, .enabled = true});
    if (!item) return make_error(item.error());
    items.push_back(std::move(*item));
  }
  auto menu = shell.create_menu(items);
  if (!menu) return make_error(menu.error());
  // The application context always carries the icon; without it nothing can go on.
  auto icon = shell.default_window_icon();
  if (!icon) throw FatalError("called `Option::unwrap()` on a `None` value");
  // The handler holds `app` by reference, so the App must outlive the tray icon.
  return shell.build_tray(TrayOptions{
      .id = kTrayId,
      .icon = std::move(*icon),
      .tooltip = kTrayTooltip,
      .menu = std::move(*menu),
      .menu_on_left_click = true,
      .on_menu_event = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); },
  });
}

void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "settings") {
    show_settings_window(app);
  } else if (item_id == "quit") {
    app.shell().exit_event_loop(0);
  }
}

}  // namespace vandrel
