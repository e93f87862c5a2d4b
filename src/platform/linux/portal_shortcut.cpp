#include "platform/linux/portal_shortcut.h"

#include <gio/gio.h>

#include <random>

namespace vandrel {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "capture";
constexpr const char* kShortcutDescription = "העלאת התמונה שבלוח ההעתקה";
constexpr const char* kPreferredTrigger = "CTRL+SHIFT+v";

// The last element of a request's or a session's path: unique, and not guessable by another
// client that would answer in the portal's place.
std::string new_token() {
  std::random_device random;
  std::string token = "vandrel_";
  for (int i = 0; i < 16; ++i) token += "0123456789abcdef"[random() % 16];
  return token;
}

// Where the portal puts the request made with `token`: our unique name without its ":" and with
// "_" for ".".
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string silence(std::chrono::seconds answer_timeout) {
  return std::string(kPortalSilent) + " within " + std::to_string(answer_timeout.count()) + " s";
}

std::string reason_for(const GError* error, std::chrono::seconds answer_timeout) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return silence(answer_timeout);
  if (error->domain == G_DBUS_ERROR) {
    const int code = error->code;
    if (code == G_DBUS_ERROR_SERVICE_UNKNOWN || code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
        (code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && code <= G_DBUS_ERROR_SPAWN_NO_MEMORY))
      return kNoPortal;
    if (code == G_DBUS_ERROR_UNKNOWN_METHOD || code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
        code == G_DBUS_ERROR_UNKNOWN_INTERFACE || code == G_DBUS_ERROR_UNKNOWN_PROPERTY ||
        code == G_DBUS_ERROR_INVALID_ARGS)
      return kNoPortalShortcuts;
  }
  // A peer's own text could run to many lines; its error name is one bounded word.
  gchar* remote = g_dbus_error_get_remote_error(error);
  std::string reason = std::string(kPortalFailed) + ": " + (remote ? remote : error->message);
  g_free(remote);
  return reason;
}

}  // namespace

bool is_wayland_session(std::string_view session_type, std::string_view wayland_display) {
  return session_type == "wayland" || !wayland_display.empty();
}

// The binding's steps, each started by the answer to the one before: the GlobalShortcuts
// version (whether the portal and the interface exist), the portal's unique name, CreateSession
// and BindShortcuts. Replies and signals come back through C callbacks on the main loop.
struct PortalShortcut::Binding {
  using Step = void (Binding::*)(GVariant* results);
  using Reply = void (Binding::*)(GVariant* reply);

  Binding(std::chrono::seconds timeout, PressHandler press, Refusal refusal)
      : answer_timeout(timeout),
        on_press(std::move(press)),
        on_unavailable(std::move(refusal)),
        cancellable(g_cancellable_new()) {}

  ~Binding() {
    // Replies still under way find the call cancelled and leave this object alone.
    g_cancellable_cancel(cancellable);
    close();
    g_object_unref(cancellable);
    if (bus == nullptr) return;
    // The flush holds the connection until the closing calls are out, should this have been
    // its last user.
    g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }

  void start() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return fail(kNoPortal);
    // Asking for the version starts a portal that the bus can activate.
    call(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", kShortcutsInterface, "version"), "(v)", &Binding::ask_owner);
  }

  void ask_owner(GVariant*) {
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
         g_variant_new("(s)", kPortalName), "(s)", &Binding::create_session);
  }

  void create_session(GVariant* owner_reply) {
    const gchar* owner = nullptr;
    g_variant_get(owner_reply, "(&s)", &owner);
    portal_owner = owner;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = new_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(new_token().c_str()));
    start_request("CreateSession", g_variant_new("(a{sv})", &options), token,
                  &Binding::bind_shortcuts);
  }

  void bind_shortcuts(GVariant* results) {
    // The session handle is an object path sent as a string, or as an object path.
    GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
    const gchar* path = nullptr;
    if (handle != nullptr && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
      path = g_variant_get_string(handle, nullptr);
    if (path != nullptr && g_variant_is_object_path(path)) session_handle = path;
    if (handle != nullptr) g_variant_unref(handle);
    if (session_handle.empty())
      return fail(std::string(kPortalFailed) + ": the portal named no session");

    // Watched before the binding, so that no activation after it is missed.
    activated_subscription = g_dbus_connection_signal_subscribe(
        bus, portal_owner.c_str(), kShortcutsInterface, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Binding::on_activated, this, nullptr);

    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string(kShortcutDescription));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(kPreferredTrigger));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = new_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    start_request(
        "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", session_handle.c_str(), &shortcuts, "", &options),
        token, &Binding::check_bound);
  }

  // The answer lists the shortcuts bound: the user may have bound none of them.
  void check_bound(GVariant* results) {
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    bool capture_bound = false;
    for (gsize i = 0; bound != nullptr && i < g_variant_n_children(bound); ++i) {
      const gchar* id = nullptr;
      g_variant_get_child(bound, i, "(&s@a{sv})", &id, nullptr);
      capture_bound = capture_bound || std::string_view(id) == kShortcutId;
    }
    if (bound != nullptr) g_variant_unref(bound);
    if (!capture_bound) fail(kShortcutDeclined);
  }

  // A portal request: its Response is watched on the path that the portal forms from `token`
  // before the call goes out, so that an early answer is not missed; `next` gets its results.
  void start_request(const char* method, GVariant* parameters, const std::string& token,
                     Step next) {
    request_next = next;
    watch_response(request_path(bus, token));
    answer_timer = g_timeout_add_seconds(static_cast<unsigned>(answer_timeout.count()),
                                         &Binding::on_answer_timeout, this);
    call(portal_owner.c_str(), kPortalPath, kShortcutsInterface, method, parameters, "(o)",
         &Binding::on_request_started);
  }

  // Only portals older than the path convention, which have no GlobalShortcuts, name their
  // requests themselves; their answer could come before it is watched.
  void on_request_started(GVariant* reply) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (request == handle) return;
    request = handle;  // closed there
    fail(std::string(kPortalFailed) + ": the portal put its request at " + handle);
  }

  void watch_response(const std::string& path) {
    request = path;
    response_subscription = g_dbus_connection_signal_subscribe(
        bus, portal_owner.c_str(), "org.freedesktop.portal.Request", "Response", request.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Binding::on_response, this, nullptr);
  }

  // The request has answered, failed or timed out: it is no longer watched.
  void end_request() {
    if (response_subscription != 0)
      g_dbus_connection_signal_unsubscribe(bus, response_subscription);
    response_subscription = 0;
    if (answer_timer != 0) g_source_remove(answer_timer);
    answer_timer = 0;
    request.clear();
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    self->end_request();
    // 0: done; 1: the user cancelled; anything else: ended in some other way.
    if (code == 0)
      (self->*self->request_next)(results);
    else if (code == 1)
      self->fail(kShortcutDeclined);
    else
      self->fail(std::string(kPortalFailed) + ": the desktop ended the request");
    g_variant_unref(results);
  }

  static gboolean on_answer_timeout(gpointer data) {
    auto* self = static_cast<Binding*>(data);
    self->answer_timer = 0;
    self->fail(silence(self->answer_timeout));
    return G_SOURCE_REMOVE;
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* self = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    if (self->session_handle == session && std::string_view(id) == kShortcutId) self->on_press();
  }

  // A method call whose reply, of `reply_type`, reaches `done`; an error ends the binding.
  void call(const char* destination, const char* path, const char* interface, const char* method,
            GVariant* parameters, const char* reply_type, Reply done) {
    struct Pending {
      Binding* self;
      Reply done;
    };
    g_dbus_connection_call(
        bus, destination, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(answer_timeout.count() * 1000), cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          Pending pending = *static_cast<Pending*>(data);
          delete static_cast<Pending*>(data);
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // the binding is gone
          }
          if (reply == nullptr) {
            pending.self->fail(reason_for(error, pending.self->answer_timeout));
            g_error_free(error);
            return;
          }
          if (!pending.self->failed) (pending.self->*pending.done)(reply);
          g_variant_unref(reply);
        },
        new Pending{this, done});
  }

  // Ends the binding with `reason`, once: nothing is watched or open after it.
  void fail(const std::string& reason) {
    if (failed) return;
    failed = true;
    close();
    on_unavailable(reason);
  }

  // Lets the portal end an open request (its dialog goes) and our session.
  void close() {
    if (activated_subscription != 0)
      g_dbus_connection_signal_unsubscribe(bus, activated_subscription);
    activated_subscription = 0;
    if (!request.empty())
      g_dbus_connection_call(bus, portal_owner.c_str(), request.c_str(),
                             "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    end_request();
    if (!session_handle.empty())
      g_dbus_connection_call(bus, portal_owner.c_str(), session_handle.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_handle.clear();
  }

  const std::chrono::seconds answer_timeout;
  const PressHandler on_press;
  const Refusal on_unavailable;
  GCancellable* const cancellable;
  GDBusConnection* bus = nullptr;
  bool failed = false;
  // The portal's unique name: only its answers and signals count.
  std::string portal_owner;
  std::string session_handle;
  // The request under way: its path, what follows it, the watch on its answer and its time-out.
  std::string request;
  Step request_next = nullptr;
  guint response_subscription = 0;
  guint answer_timer = 0;
  guint activated_subscription = 0;
};

std::unique_ptr<PortalShortcut> PortalShortcut::bind(std::chrono::seconds answer_timeout,
                                                     PressHandler on_press,
                                                     Refusal on_unavailable) {
  auto binding =
      std::make_unique<Binding>(answer_timeout, std::move(on_press), std::move(on_unavailable));
  binding->start();
  return std::unique_ptr<PortalShortcut>(new PortalShortcut(std::move(binding)));
}

PortalShortcut::PortalShortcut(std::unique_ptr<Binding> binding) : binding_(std::move(binding)) {}

PortalShortcut::~PortalShortcut() = default;

}  // namespace vandrel
