#pragma once

// The desktop portal's global shortcuts on the test session bus, as a Wayland desktop offers them
// under org.freedesktop.portal.Desktop: it records every call, answers each request with a
// Response on the request's path, serves the sessions it makes, and emits Activated and
// Deactivated to them. Its handlers run on the main context of the thread that made it (the
// tests pump it, or a desktop's bus thread runs it); what it recorded may be read, and signals
// sent, from any thread.

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/session_bus.h"

namespace vandrel::test {

struct DesktopPortalOptions {
  // Whether GlobalShortcuts is served; without it the portal serves another interface only.
  bool global_shortcuts = true;
  // The Response code of BindShortcuts (0 done, 1 cancelled, 2 ended otherwise); none: the
  // request stays open, as while the desktop's dialog waits for the user.
  std::optional<guint32> bind_response = 0;
  // Whether a BindShortcuts that is done bound the shortcuts asked for, or none of them.
  bool binds_all = true;
  // Requests named by the portal itself, as portals did before the path convention.
  bool own_request_paths = false;
};

struct PortalCall {
  std::string interface;  // the last part of the name: "GlobalShortcuts", "Request", "Session"
  std::string method;
  std::string path;  // the object called
  std::shared_ptr<GVariant> parameters;
};

struct PortalSession {
  std::string handle;
  std::string owner;  // the unique name of the client that made it
};

class DesktopPortal {
 public:
  explicit DesktopPortal(DesktopPortalOptions options = {}) : options_(options) {
    connection_ = open_session_connection();
    if (connection_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    portal_ = register_object(kPortal, options_.global_shortcuts
                                           ? "org.freedesktop.portal.GlobalShortcuts"
                                           : "org.freedesktop.portal.Settings");
    // The previous test's portal may still be leaving.
    owns_name_ = own_bus_name(connection_, "org.freedesktop.portal.Desktop", 100);
  }

  ~DesktopPortal() {
    if (connection_ == nullptr) return;
    g_dbus_connection_unregister_object(connection_, portal_);
    for (const auto& [path, id] : objects_) g_dbus_connection_unregister_object(connection_, id);
    // Given back at once, so that a test after this one finds no portal.
    GVariant* released = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }

  DesktopPortal(const DesktopPortal&) = delete;
  DesktopPortal& operator=(const DesktopPortal&) = delete;

  bool owns_name() const { return owns_name_; }

  std::vector<PortalCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<PortalCall> calls_of(const std::string& method) const {
    std::vector<PortalCall> found;
    for (auto& call : calls())
      if (call.method == method) found.push_back(call);
    return found;
  }
  std::vector<PortalSession> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  // Whether a BindShortcuts was answered as done, with its shortcuts bound.
  bool bound() const {
    std::lock_guard lock(mutex_);
    return bound_;
  }

  // Emits `signal` ("Activated" or "Deactivated") of the shortcut `id` to each open session's
  // owner, as the desktop does when the user presses or releases its keys.
  void emit(const char* signal, const std::string& id) {
    for (const auto& session : sessions())
      g_dbus_connection_emit_signal(
          connection_, session.owner.c_str(), kPortal, "org.freedesktop.portal.GlobalShortcuts",
          signal,
          g_variant_new("(ost@a{sv})", session.handle.c_str(), id.c_str(),
                        guint64(g_get_monotonic_time() / 1000), empty_vardict()),
          nullptr);
  }

 private:
  static constexpr const char* kPortal = "/org/freedesktop/portal/desktop";

  static GVariant* empty_vardict() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }

  static constexpr const char* kPortalXml = R"XML(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)XML";

  guint register_object(const std::string& path, const char* interface) {
    static const GDBusInterfaceVTable vtable{
        &DesktopPortal::on_call, &DesktopPortal::on_get_property, nullptr, {}};
    return g_dbus_connection_register_object(connection_, path.c_str(),
                                             g_dbus_node_info_lookup_interface(node_, interface),
                                             &vtable, this, nullptr, nullptr);
  }

  // Where the portal puts a client's requests and sessions: its unique name without ":" and
  // with "_" for ".", then the client's token.
  static std::string client_path(const char* kind, const gchar* sender, const std::string& token) {
    std::string client = sender + 1;
    for (char& c : client)
      if (c == '.') c = '_';
    return std::string(kPortal) + "/" + kind + "/" + client + "/" + token;
  }

  static std::string token_of(GVariant* options, const char* key) {
    const gchar* token = nullptr;
    return g_variant_lookup(options, key, "&s", &token) ? token : "";
  }

  std::string request_path(const gchar* sender, GVariant* options) {
    if (options_.own_request_paths)
      return std::string(kPortal) + "/request/portal_" + std::to_string(++requests_);
    return client_path("request", sender, token_of(options, "handle_token"));
  }

  void respond(const gchar* sender, const std::string& request, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(connection_, sender, request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  void create_session(const gchar* sender, GVariant* parameters,
                      GDBusMethodInvocation* invocation) {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string request = request_path(sender, options);
    const std::string session =
        client_path("session", sender, token_of(options, "session_handle_token"));
    g_variant_unref(options);
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back({session, sender});
    }
    objects_.emplace_back(session, register_object(session, "org.freedesktop.portal.Session"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    // The session handle goes as a string, as the portal has always sent it.
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(session.c_str()));
    respond(sender, request, 0, g_variant_builder_end(&results));
  }

  void bind_shortcuts(const gchar* sender, GVariant* parameters,
                      GDBusMethodInvocation* invocation) {
    GVariant* options = g_variant_get_child_value(parameters, 3);
    const std::string request = request_path(sender, options);
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (!options_.bind_response) {
      objects_.emplace_back(request, register_object(request, "org.freedesktop.portal.Request"));
      return;
    }
    // What was bound: each shortcut asked for, with how the desktop triggers it.
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariant* asked = g_variant_get_child_value(parameters, 1);
    for (gsize i = 0; options_.binds_all && i < g_variant_n_children(asked); ++i) {
      const gchar* id = nullptr;
      g_variant_get_child(asked, i, "(&s@a{sv})", &id, nullptr);
      GVariantBuilder details;
      g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&details, "{sv}", "trigger_description",
                            g_variant_new_string("Ctrl+Shift+V"));
      g_variant_builder_add(&bound, "(sa{sv})", id, &details);
    }
    g_variant_unref(asked);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (*options_.bind_response == 0) {
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      std::lock_guard lock(mutex_);
      bound_ = options_.binds_all;
    } else {
      g_variant_builder_clear(&bound);
    }
    respond(sender, request, *options_.bind_response, g_variant_builder_end(&results));
  }

  // A request or session closed by its client goes away.
  void close_object(const gchar* path) {
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
      if (it->first != path) continue;
      g_dbus_connection_unregister_object(connection_, it->second);
      objects_.erase(it);
      break;
    }
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const PortalSession& s) { return s.handle == path; });
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* portal = static_cast<DesktopPortal*>(self);
    const std::string name = interface;
    {
      std::lock_guard lock(portal->mutex_);
      portal->calls_.push_back(
          {name.substr(name.rfind('.') + 1), method, path,
           std::shared_ptr<GVariant>(g_variant_ref(parameters), &g_variant_unref)});
    }
    const std::string call = method;
    if (call == "CreateSession") {
      portal->create_session(sender, parameters, invocation);
    } else if (call == "BindShortcuts") {
      portal->bind_shortcuts(sender, parameters, invocation);
    } else {
      portal->close_object(path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }

  const DesktopPortalOptions options_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint portal_ = 0;
  bool owns_name_ = false;
  // The requests left open and the sessions, by path; only the handlers' thread uses them.
  std::vector<std::pair<std::string, guint>> objects_;
  int requests_ = 0;

  mutable std::mutex mutex_;
  std::vector<PortalCall> calls_;
  std::vector<PortalSession> sessions_;
  bool bound_ = false;
};

}  // namespace vandrel::test
