#pragma once

// The desktop's side of the session bus as a user's desktop offers it, played on a thread of its
// own: a notification server (org.freedesktop.Notifications) that records every notification,
// and a tray host (org.kde.StatusNotifierWatcher) that records the items that register and
// reads their titles and menus back, and clicks their menu items, as a panel does.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_portal.h"
#include "support/session_bus.h"

namespace vandrel::test {

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

struct TrayItem {
  std::string bus_name;
  std::string path;
};

class DesktopBus {
 public:
  // Owns both names on the session bus before it returns; throws when it cannot.
  DesktopBus();
  // Leaves the bus, which frees both names.
  ~DesktopBus();
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  std::vector<Notification> notifications() const;
  std::vector<TrayItem> tray_items() const;

  // The first registered item's text property (Title, Status, ...); none when it cannot be read.
  std::optional<std::string> item_property(const char* property) const;
  // The first registered item's top-level menu entries, in order.
  std::vector<MenuEntry> menu() const;
  // Clicks the first registered item's menu entry with that label; false when there is none.
  bool click_menu(const std::string& label) const;

  // Serves the desktop portal's global shortcuts on this bus's thread, as a Wayland desktop does,
  // until the bus ends; throws when another portal holds the name.
  DesktopPortal& serve_portal(DesktopPortalOptions options = {});

 private:
  void run();
  GVariant* call_item(const std::string& path, const char* interface, const char* method,
                      GVariant* parameters) const;
  std::optional<std::string> menu_path() const;

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::string failure_;
  std::vector<Notification> notifications_;
  std::vector<TrayItem> items_;
  unsigned next_notification_id_ = 1;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::unique_ptr<DesktopPortal> portal_;
  std::thread thread_;
};

}  // namespace vandrel::test
