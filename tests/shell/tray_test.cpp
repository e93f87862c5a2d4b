/*
 * Exercises the Linux tray item end to end over the session bus. Each test builds an
 * AppIndicatorTray with a known icon and a three-entry menu, and a test::StatusNotifierWatcher
 * plays the desktop's tray host. The watcher reads the item back through D-Bus calls it makes
 * while pumping the main loop: the text properties, the icon file, the menu layout and its clicks,
 * and a later tooltip change. One test starts the tray before any host exists, and the last checks
 * that create refuses options it cannot honour.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/app_indicator_tray.h"
#include "status_notifier_watcher.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

using test::pump_until;

// Every byte is i * 7 cut to 8 bits, so neighbouring channels differ (byte 40 holds 280 - 256 =
// 24) and a swapped channel or shifted row fails the memcmp below. Every fourth byte from index 3
// is alpha, set to 255. Each call gives the same bytes.
Icon gradient_icon() {
  Icon icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < icon.rgba.size(); ++i) icon.rgba[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) icon.rgba[i] = 255;
  return icon;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { test::open_display(); }

  static std::shared_ptr<Menu> menu() {
    std::vector<std::shared_ptr<TrayMenuItem>> items;
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
             {"open", "פתח את ונדרל"}, {"settings", "הגדרות"}, {"quit", "יציאה"}})
      items.push_back(std::make_shared<TrayMenuItem>(MenuItemOptions{id, text}));
    return std::make_shared<TrayMenu>(std::move(items));
  }

  // On failure this records a non-fatal failure with the error text and gives nullptr, so each
  // caller asserts on the result. Menu clicks append the entry's string id to chosen_.
  std::unique_ptr<AppIndicatorTray> make_tray() {
    auto tray = AppIndicatorTray::create(
        {.id = "io.vandrel.desktop",
         .icon = gradient_icon(),
         .tooltip = "Vandrel Desktop",
         .menu = menu(),
         .on_menu_event = [this](const std::string& id) { chosen_.push_back(id); }},
        dir_.path());
    EXPECT_TRUE(tray.ok()) << (tray.ok() ? "" : tray.error());
    return tray.ok() ? std::move(tray.value()) : nullptr;
  }

  test::TempDir dir_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayTest, TheItemShowsItsIconMenuAndTitleOverTheBus) {
  test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item);
  const auto& [name, path] = *item;
  EXPECT_EQ(watcher.item_text_property(name, path, "Title"), "Vandrel Desktop");
  EXPECT_EQ(watcher.item_text_property(name, path, "Id"), "io.vandrel.desktop");
  EXPECT_EQ(watcher.item_text_property(name, path, "Status"), "Active");
  // The icon as the host finds it: the named PNG in the item's theme path, the same pixels.
  const auto icon_name = watcher.item_text_property(name, path, "IconName");
  const auto theme_path = watcher.item_text_property(name, path, "IconThemePath");
  ASSERT_TRUE(icon_name && theme_path);
  // The path a host builds from the two properties must be the very file the tray wrote.
  const std::string file = *theme_path + "/" + *icon_name + ".png";
  EXPECT_EQ(file, tray->icon_file().string());
  GdkPixbuf* png = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  // A rowstride of 32 * 4 means four channels and no row padding, so one 4096-byte memcmp covers
  // every pixel.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(png), 32 * 4);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_get_pixels(png), gradient_icon().rgba.data(), 32 * 32 * 4), 0);
  g_object_unref(png);

  const auto menu_path = watcher.item_text_property(name, path, "Menu");
  ASSERT_TRUE(menu_path);
  const auto entries = watcher.menu_entries(name, *menu_path);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "פתח את ונדרל");
  EXPECT_EQ(entries[1].label, "הגדרות");
  EXPECT_EQ(entries[2].label, "יציאה");
  // Quit is clicked before open, against menu order, so chosen_ shows that the numeric dbusmenu
  // ids map back to string ids in click order.
  watcher.click(name, *menu_path, entries[2].id);
  watcher.click(name, *menu_path, entries[0].id);
  ASSERT_TRUE(pump_until([&] { return chosen_.size() == 2; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"quit", "open"}));

  ASSERT_TRUE(tray->set_tooltip("Vandrel Desktop — 2 הועלו").ok());
  // The new Title reaches the bus asynchronously, so it is read again on each pump.
  EXPECT_TRUE(pump_until([&] {
    return watcher.item_text_property(name, path, "Title") == "Vandrel Desktop — 2 הועלו";
  }));
}

TEST_F(TrayTest, WithoutATrayHostTheItemWaitsForOne) {
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->set_tooltip("Vandrel Desktop — 1 הועלו").ok());
  // The tooltip change lands while no host exists; the watcher made afterwards must see the item
  // register with the current Title.
  test::pump_for(std::chrono::milliseconds(300));
  // A host that comes up later finds the item as it is now.
  test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item);
  EXPECT_EQ(watcher.item_text_property(item->first, item->second, "Title"),
            "Vandrel Desktop — 1 הועלו");
}

// Creation fails when the folder does not exist, when the buffer holds 100 of the 32 * 32 * 4 =
// 4096 bytes, and when no menu is given.
TEST_F(TrayTest, AnIconThatCannotBeWrittenFailsTheTray) {
  auto missing = AppIndicatorTray::create(
      {.id = "io.vandrel.desktop", .icon = gradient_icon(), .menu = menu()},
      dir_.path() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("cannot write the tray icon"), std::string::npos);
  Icon short_icon = gradient_icon();
  short_icon.rgba.resize(100);
  EXPECT_FALSE(AppIndicatorTray::create(
                   {.id = "io.vandrel.desktop", .icon = short_icon, .menu = menu()}, dir_.path())
                   .ok());
  EXPECT_FALSE(
      AppIndicatorTray::create({.id = "io.vandrel.desktop", .icon = gradient_icon()}, dir_.path())
          .ok());
}

}  // namespace
}  // namespace vandrel
