#pragma once

// A StatusNotifierWatcher of our own on the test session bus, as a desktop's tray host runs it:
// it records the items that register, and reads their properties and menus back over D-Bus.
// Everything runs on the main loop, which the tests pump.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk_session.h"
#include "support/session_bus.h"

namespace vandrel::test {

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher() {
    connection_ = open_session_connection();
    if (connection_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kStatusNotifierWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{&StatusNotifierWatcher::on_call,
                                             &StatusNotifierWatcher::on_get_property, nullptr};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owns_name_ = own_bus_name(connection_, "org.kde.StatusNotifierWatcher");
  }

  ~StatusNotifierWatcher() {
    if (connection_ == nullptr) return;
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool owns_name() const { return owns_name_; }
  bool has_item() const { return !items_.empty(); }

  // Waits for the first item to register; gives its bus name and object path.
  std::optional<std::pair<std::string, std::string>> wait_for_item() {
    if (!pump_until([&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
  }

  // Calls a method of the item's process and waits for the answer; null on failure.
  GVariant* call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters) {
    struct Outcome {
      bool done = false;
      GVariant* value = nullptr;
    };
    auto* outcome = new Outcome;
    g_dbus_connection_call(
        connection_, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          out->done = true;
        },
        outcome);
    // The call times out after 5 s, so the outcome always arrives.
    pump_until([&] { return outcome->done; }, std::chrono::seconds(10));
    GVariant* value = outcome->value;
    if (outcome->done) delete outcome;
    return value;
  }

  std::optional<std::string> item_text_property(const std::string& name, const std::string& path,
                                                const char* property) {
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (reply == nullptr) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::string text = g_variant_get_string(boxed, nullptr);  // s and o alike
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return text;
  }

  // The menu's top-level entries, in order.
  std::vector<MenuEntry> menu_entries(const std::string& name, const std::string& menu_path) {
    GVariant* reply = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return {};
    auto entries = menu_layout_entries(reply);
    g_variant_unref(reply);
    return entries;
  }

  // Chooses a menu entry, as a tray host does on a click.
  void click(const std::string& name, const std::string& menu_path, int id) {
    GVariant* reply = call(name, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // An item names its object path, or its bus name with the well-known path.
      if (service[0] == '/')
        watcher->items_.emplace_back(sender, service);
      else
        watcher->items_.emplace_back(service, "/StatusNotifierItem");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcher*>(self);
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& [bus_name, path] : watcher->items_)
      g_variant_builder_add(&builder, "s", (bus_name + path).c_str());
    return g_variant_builder_end(&builder);
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  bool owns_name_ = false;
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace vandrel::test
