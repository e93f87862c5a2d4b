/*
 * Runs a GLib main loop on a thread of its own, with a session bus connection on which it serves a
 * notification server and a tray watcher. Whatever clients send is recorded under one mutex, and
 * test threads read copies of it. The constructor waits until the thread has registered both
 * objects and tried to own both names, then rethrows the thread's failure, if any. Reading and
 * clicking the tray item are synchronous calls made from the caller's thread over the same
 * connection. serve_portal hands work to the bus thread through its main context, and the
 * destructor quits the loop and joins.
 */
#include "desktop_bus.h"

#include <future>
#include <stdexcept>

namespace vandrel::test {

namespace {

// Introspection data for the notification server; on_call answers each of its four methods.
constexpr const char* kNotificationsXml = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// The previous scenario's bus connection may still be leaving, holding the names for a moment.
constexpr int kNameAttempts = 100;

}  // namespace

DesktopBus::DesktopBus() {
  // The thread sets failure_ and started_ under mutex_; the predicate wait means a notify sent
  // before this wait starts is not lost.
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return started_; });
  if (!failure_.empty()) {
    // With a failure the thread skips the main loop and tears down at once, so the join returns.
    lock.unlock();
    thread_.join();
    throw std::runtime_error(failure_);
  }
}

DesktopBus::~DesktopBus() {
  g_main_loop_quit(loop_);
  thread_.join();
}

void DesktopBus::run() {
  context_ = g_main_context_new();
  // Becoming the thread default makes sources created on this thread attach to this loop, not to
  // the global default context.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  std::string failure;
  connection_ = open_session_connection();
  std::vector<guint> registrations;
  if (connection_ == nullptr) {
    failure = "no session bus: run the tests through scripts/test";
  } else {
    GDBusNodeInfo* notifications = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kStatusNotifierWatcherXml, nullptr);
    // One table serves both objects: on_call tells the interfaces apart by name, property reads go
    // to on_get_property, and no property can be set.
    static const GDBusInterfaceVTable vtable{
        &DesktopBus::on_call, &DesktopBus::on_get_property, nullptr, {}};
    // The objects are registered before the names are owned, so a client that sees a name already
    // finds its object.
    registrations.push_back(g_dbus_connection_register_object(
        connection_, "/org/freedesktop/Notifications", notifications->interfaces[0], &vtable, this,
        nullptr, nullptr));
    registrations.push_back(g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                              watcher->interfaces[0], &vtable, this,
                                                              nullptr, nullptr));
    // Registration keeps its own reference to the interface info, so the parsed node data can be
    // released here.
    g_dbus_node_info_unref(notifications);
    g_dbus_node_info_unref(watcher);
    if (!own_bus_name(connection_, "org.freedesktop.Notifications", kNameAttempts))
      failure = "another notification server holds org.freedesktop.Notifications";
    else if (!own_bus_name(connection_, "org.kde.StatusNotifierWatcher", kNameAttempts))
      failure = "another tray host holds org.kde.StatusNotifierWatcher";
  }
  {
    std::lock_guard lock(mutex_);
    failure_ = failure;
    started_ = true;
  }
  ready_.notify_all();
  // Only a bus that started runs its loop; the destructor's quit ends it.
  if (failure.empty()) g_main_loop_run(loop_);
  // The portal was made on this thread, so it is destroyed here, before the connection is closed.
  portal_.reset();
  if (connection_ != nullptr) {
    for (guint id : registrations) g_dbus_connection_unregister_object(connection_, id);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void DesktopBus::on_call(GDBusConnection*, const gchar* sender, const gchar*,
                         const gchar* interface, const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self) {
  auto* bus = static_cast<DesktopBus*>(self);
  const std::string name = method;
  if (std::string(interface) == "org.freedesktop.Notifications") {
    if (name == "GetCapabilities") {
      // Advertises only plain text bodies.
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as ['body'],)"));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "vandrel-test", "vandrel", "1", "1.2"));
    } else if (name == "Notify") {
      // The "&s" strings are borrowed from parameters and are copied into the std::string fields
      // by push_back before the call returns.
      const gchar *app_name, *summary, *body;
      g_variant_get_child(parameters, 0, "&s", &app_name);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(bus->mutex_);
        bus->notifications_.push_back({app_name, summary, body});
        // Ids start at 1 and count up, so the third Notify returns 3.
        id = bus->next_notification_id_++;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      // CloseNotification gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  // Any other watcher method gets the empty reply below and registers nothing.
  if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names its object path, or its bus name with the well-known path.
    std::lock_guard lock(bus->mutex_);
    // A path argument is paired with the caller's unique name, so "/StatusNotifierItem" from
    // ":1.42" gives {":1.42", "/StatusNotifierItem"}; a bus name is paired with the default path.
    if (service[0] == '/')
      bus->items_.push_back({sender, service});
    else
      bus->items_.push_back({service, "/StatusNotifierItem"});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* DesktopBus::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError**, gpointer self) {
  auto* bus = static_cast<DesktopBus*>(self);
  const std::string name = property;
  // These two properties have fixed answers; any other property name gets the item list.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard lock(bus->mutex_);
  for (const auto& item : bus->items_)
    g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
  return g_variant_builder_end(&builder);
}

std::vector<Notification> DesktopBus::notifications() const {
  // Returns a copy under the lock, so the caller can use it while the bus thread appends more.
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<TrayItem> DesktopBus::tray_items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

GVariant* DesktopBus::call_item(const std::string& path, const char* interface, const char* method,
                                GVariant* parameters) const {
  auto items = tray_items();
  if (items.empty()) {
    // With no item no call is made, but the floating parameters are still sunk and released;
    // otherwise g_dbus_connection_call_sync consumes them.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  // Always addresses the first registered item and waits up to 5000 ms; any error or timeout gives
  // nullptr.
  return g_dbus_connection_call_sync(connection_, items.front().bus_name.c_str(), path.c_str(),
                                     interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     5000, nullptr, nullptr);
}

std::optional<std::string> DesktopBus::item_property(const char* property) const {
  auto items = tray_items();
  if (items.empty()) return std::nullopt;
  GVariant* reply = call_item(items.front().path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (reply == nullptr) return std::nullopt;
  GVariant* boxed = nullptr;
  // Get wraps the value in a variant; only strings and object paths, such as Menu's value, come
  // back as text, and anything else as none.
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::string> text;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return text;
}

std::optional<std::string> DesktopBus::menu_path() const { return item_property("Menu"); }

std::vector<MenuEntry> DesktopBus::menu() const {
  std::vector<MenuEntry> entries;
  auto path = menu_path();
  if (!path) return entries;
  // Asks for the layout from the root (id 0) at every depth (-1) with no property filter;
  // menu_layout_entries turns the reply into entries.
  GVariant* reply = call_item(*path, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return entries;
  entries = menu_layout_entries(reply);
  g_variant_unref(reply);
  return entries;
}

bool DesktopBus::click_menu(const std::string& label) const {
  auto path = menu_path();
  if (!path) return false;
  // Only the first entry with that exact label is clicked; it counts as clicked once the event is
  // sent, whatever the reply.
  for (const auto& entry : menu()) {
    if (entry.label != label) continue;
    GVariant* reply =
        call_item(*path, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
    return true;
  }
  return false;
}

DesktopPortal& DesktopBus::serve_portal(DesktopPortalOptions options) {
  // Lives on the caller's stack, which stays valid for the callback because the caller waits on
  // done before returning.
  struct Start {
    DesktopBus* bus;
    DesktopPortalOptions options;
    std::promise<void> done;
  } start{this, options, {}};
  // Made on the bus's thread, so that its handlers run there.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Start*>(data);
        pending->bus->portal_ = std::make_unique<DesktopPortal>(pending->options);
        pending->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &start);
  // Blocks until the bus thread has made the portal, so portal_ is set when it is read below.
  start.done.get_future().wait();
  if (!portal_->owns_name())
    throw std::runtime_error("another portal holds org.freedesktop.portal.Desktop");
  return *portal_;
}

}  // namespace vandrel::test
