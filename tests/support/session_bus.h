#pragma once

// What the D-Bus stand-ins of the tests (a notification server, a tray host, a keyring prompter)
// share: a connection of their own to the test session's bus, a well-known name on it, and the
// menus that tray items publish.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vandrel::test {

// A connection of its own to the session bus, apart from the process's shared one, so that a
// stand-in's names, objects and filters go when it closes. Null without a session bus.
inline GDBusConnection* open_session_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

// Takes `name` on `connection` without queueing behind its owner: whether it is ours. The bus
// frees a name only once it has seen its last owner's connection close, so a stand-in that
// follows another may ask up to `attempts` times, 20 ms apart.
inline bool own_bus_name(GDBusConnection* connection, const char* name, int attempts = 1) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) g_usleep(20 * 1000);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    if (answer == 1) return true;
  }
  return false;
}

// The interface of a desktop's tray host, as its stand-ins serve it.
inline constexpr const char* kStatusNotifierWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

struct MenuEntry {
  int id = 0;
  // The entry's label; "<separator>" (its type in angle brackets) for an entry with a type.
  std::string label;
};

// The top-level entries of a com.canonical.dbusmenu GetLayout reply, in order.
inline std::vector<MenuEntry> menu_layout_entries(GVariant* reply) {
  std::vector<MenuEntry> entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    g_variant_get_child(child, 0, "i", &entry.id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    entry.label = type != nullptr ? std::string("<") + type + ">" : (label ? label : "");
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return entries;
}

}  // namespace vandrel::test
