/*
 * Tests PortalShortcut against DesktopPortal, a fake portal on the session bus, and tests
 * is_wayland_session as a plain table. Each portal test starts the fake first, then a Binding
 * whose callbacks count presses and collect failure reasons, and pumps the main loop until the
 * fake reports the binding or a reason arrives. The fake records each method call with its path,
 * interface and parameters, so CreateSession, BindShortcuts and Close can be inspected afterwards.
 * settle makes a Ping round trip, so signals sent before it have been dispatched before a count is
 * read.
 */
#include "platform/linux/portal_shortcut.h"

#include <gtest/gtest.h>

#include "gtk_session.h"
#include "support/desktop_portal.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::DesktopPortal;
using test::DesktopPortalOptions;
using test::pump_until;

// The object every portal interface is called on, and the base of the session paths the tests
// expect.
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";

// A binding on the test's main loop, with the presses and reasons it reported.
struct Binding {
  // 20 s is the default answer timeout; the silent-portal test passes 1 s instead. Both callbacks
  // capture this and write into the members below.
  explicit Binding(std::chrono::seconds answer_timeout = 20s)
      : shortcut(PortalShortcut::bind(
            answer_timeout, [this] { ++presses; },
            [this](const std::string& reason) { reasons.push_back(reason); })) {}

  int presses = 0;
  std::vector<std::string> reasons;
  // Declared after presses and reasons, so it is built after them and destroyed before them; a
  // callback never finds them missing.
  std::unique_ptr<PortalShortcut> shortcut;
};

std::string our_unique_name() {
  // g_bus_get_sync gives the process's shared session connection, the one the binding's messages
  // arrive on.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  return name;
}

// A round trip to the portal on the connection that the binding uses: once its answer is in,
// everything sent to us before it has been handled.
bool settle() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool answered = false;
  // Ping on the standard Peer interface, answered by whoever owns the portal's name.
  g_dbus_connection_call(
      bus, "org.freedesktop.portal.Desktop", kPortalObject, "org.freedesktop.DBus.Peer", "Ping",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer done) {
        // Errors are ignored: a reply or a failure both end the wait.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        *static_cast<bool*>(done) = true;
      },
      &answered);
  // The callback runs on this thread during pump_until, so a plain bool is enough.
  const bool settled = pump_until([&] { return answered; });
  g_object_unref(bus);
  return settled;
}

std::string text_of(GVariant* dict, const char* key) {
  const gchar* text = nullptr;
  // "&s" borrows the string from the dictionary. A missing key reads "(none)", which tests compare
  // against.
  return g_variant_lookup(dict, key, "&s", &text) ? text : "(none)";
}

TEST(WaylandSession, IsNamedByTheSessionTypeOrAWaylandDisplay) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    bool wayland;
  };
  // A named Wayland display wins even over an x11 session type. "Wayland-ish" is not taken as
  // Wayland.
  const Case cases[] = {
      {"wayland", "", true},      {"", "wayland-0", true}, {"x11", "wayland-0", true},
      {"x11", "", false},         {"", "", false},         {"tty", "", false},
      {"Wayland-ish", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_wayland_session(c.session_type, c.wayland_display), c.wayland)
        << c.session_type << " / " << c.wayland_display;
}

TEST(PortalShortcut, BindsCaptureInASessionOfItsOwnWithATokenForEachRequest) {
  DesktopPortal portal;
  ASSERT_TRUE(portal.owns_name());
  Binding binding;
  ASSERT_TRUE(pump_until([&] { return portal.bound(); })) << "never bound";
  // A press after the binding's answer: the binding took it and holds.
  portal.emit("Activated", "capture");
  ASSERT_TRUE(pump_until([&] { return binding.presses == 1; }));
  EXPECT_TRUE(binding.reasons.empty()) << binding.reasons.front();

  const auto create = portal.calls_of("CreateSession");
  const auto bind = portal.calls_of("BindShortcuts");
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(create[0].path, kPortalObject);
  EXPECT_EQ(bind[0].path, kPortalObject);

  // CreateSession's only argument is its options dictionary.
  GVariant* create_options = g_variant_get_child_value(create[0].parameters.get(), 0);
  const std::string request_token = text_of(create_options, "handle_token");
  const std::string session_token = text_of(create_options, "session_handle_token");
  g_variant_unref(create_options);

  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  const gchar* parent_window = nullptr;
  GVariant* bind_options = nullptr;
  // BindShortcuts takes the session path, the shortcuts as (id, options) pairs, the parent window
  // and an options dictionary.
  g_variant_get(bind[0].parameters.get(), "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts,
                &parent_window, &bind_options);
  const std::string bind_token = text_of(bind_options, "handle_token");
  g_variant_unref(bind_options);

  // A token becomes the last element of an object path, so "/" + token must itself be a valid
  // object path: letters, digits and underscores only.
  for (const auto& token : {request_token, session_token, bind_token})
    EXPECT_TRUE(g_variant_is_object_path(("/" + token).c_str())) << token;
  // The three tokens are distinct, so the request paths built from them are distinct too.
  EXPECT_NE(request_token, session_token);
  EXPECT_NE(request_token, bind_token);
  EXPECT_NE(session_token, bind_token);

  ASSERT_EQ(portal.sessions().size(), 1u);
  // The session the fake opened is the one BindShortcuts named, and it belongs to this process's
  // connection.
  EXPECT_EQ(portal.sessions()[0].handle, session);
  EXPECT_EQ(portal.sessions()[0].owner, our_unique_name());
  // The session path ends with the session token it was requested with.
  EXPECT_TRUE(std::string(session).ends_with("/" + session_token));
  // No parent window is given, so the string is empty.
  EXPECT_STREQ(parent_window, "");
  ASSERT_EQ(g_variant_n_children(shortcuts), 1u);
  const gchar* id = nullptr;
  GVariant* details = nullptr;
  g_variant_get_child(shortcuts, 0, "(&s@a{sv})", &id, &details);
  EXPECT_STREQ(id, "capture");
  // The exact trigger text the portal receives.
  EXPECT_EQ(text_of(details, "preferred_trigger"), "CTRL+SHIFT+v");
  EXPECT_NE(text_of(details, "description"), "(none)");
  EXPECT_NE(text_of(details, "description"), "");
  g_variant_unref(details);
  g_variant_unref(shortcuts);

  // Ending the binding closes its session.
  binding.shortcut.reset();
  // Dropping the binding makes the fake see its session closed within 5 s.
  EXPECT_TRUE(pump_until([&] { return portal.sessions().empty(); }, 5s));
}

TEST(PortalShortcut, EachActivationOfCaptureIsAPressAndNothingElseIs) {
  DesktopPortal portal;
  ASSERT_TRUE(portal.owns_name());
  Binding binding;
  ASSERT_TRUE(pump_until([&] { return portal.bound(); }));

  // Another client of the session bus, sending what only the portal may send.
  GDBusConnection* other = test::open_session_connection();
  ASSERT_NE(other, nullptr);
  const auto forge_activation = [&] {
    // The signal is addressed to our unique name with the portal's path and interface and the real
    // session handle, so only its sender differs from a genuine activation.
    g_dbus_connection_emit_signal(
        other, our_unique_name().c_str(), kPortalObject, "org.freedesktop.portal.GlobalShortcuts",
        "Activated",
        g_variant_new("(ost@a{sv})", portal.sessions()[0].handle.c_str(), "capture", guint64(1),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    // A round trip through the bus: the signal has been passed on before anything sent later.
    GVariant* id = g_dbus_connection_call_sync(
        other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id != nullptr) g_variant_unref(id);
  };

  struct Case {
    const char* what;
    std::function<void()> send;
    int presses;
  };
  const Case cases[] = {
      {"the press", [&] { portal.emit("Activated", "capture"); }, 1},
      {"the release", [&] { portal.emit("Deactivated", "capture"); }, 0},
      {"two presses",
       [&] {
         portal.emit("Activated", "capture");
         portal.emit("Deactivated", "capture");
         portal.emit("Activated", "capture");
       },
       2},
      {"another shortcut's press", [&] { portal.emit("Activated", "other"); }, 0},
      {"a press sent by another client", forge_activation, 0},
  };
  // presses is reset for each case, so one case's count does not carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    binding.presses = 0;
    c.send();
    // settle makes sure every signal sent has been dispatched, so a zero below cannot just mean
    // "not yet".
    ASSERT_TRUE(settle());
    EXPECT_EQ(binding.presses, c.presses);
  }
  // None of these cases is a failure.
  EXPECT_TRUE(binding.reasons.empty());
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

TEST(PortalShortcut, ADeclinedOrFailedBindingLeavesNoShortcutAndClosesWhatItOpened) {
  const std::string sessions = std::string(kPortalObject) + "/session/";
  struct Case {
    const char* what;
    DesktopPortalOptions options;
    std::string reason;
    // The path of what the binding closes, or its beginning; none where the portal knows it
    // no longer.
    std::optional<std::string> closed;
  };
  // The response codes follow the portal's Request convention: 0 success, 1 cancelled by the user,
  // 2 ended otherwise.
  const Case cases[] = {
      {"the user cancelled", {.bind_response = 1}, kShortcutDeclined, sessions},
      {"the user bound nothing",
       {.bind_response = 0, .binds_all = false},
       kShortcutDeclined,
       sessions},
      {"ended otherwise",
       {.bind_response = 2},
       std::string(kPortalFailed) + ": the desktop ended the request",
       sessions},
      // Its answer, with the session's handle, is not awaited.
      {"a request named by the portal, not by its token",
       {.own_request_paths = true},
       std::string(kPortalFailed) + ": the portal put its request at " + kPortalObject +
           "/request/portal_1",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake portal for each case, so calls and sessions from one case do not mix with the
    // next.
    DesktopPortal portal(c.options);
    ASSERT_TRUE(portal.owns_name());
    Binding binding;
    ASSERT_TRUE(pump_until([&] { return !binding.reasons.empty(); }));
    EXPECT_EQ(binding.reasons, std::vector<std::string>{c.reason});
    // Where the portal placed the request elsewhere, no Close is expected.
    if (!c.closed) continue;
    ASSERT_TRUE(pump_until([&] { return !portal.calls_of("Close").empty(); }, 5s))
        << "nothing closed";
    const auto closes = portal.calls_of("Close");
    ASSERT_EQ(closes.size(), 1u);
    // A prefix match, since the exact session token is not known here.
    EXPECT_TRUE(closes[0].path.starts_with(*c.closed)) << closes[0].path;
  }
}

TEST(PortalShortcut, WithoutAPortalOrItsGlobalShortcutsTheReasonIsGiven) {
  {
    // No fake owns the portal name yet, so the binding reports kNoPortal. The braces end that
    // binding before the fake starts.
    Binding binding;
    ASSERT_TRUE(pump_until([&] { return !binding.reasons.empty(); }));
    EXPECT_EQ(binding.reasons, std::vector<std::string>{kNoPortal});
  }
  DesktopPortal portal({.global_shortcuts = false});
  ASSERT_TRUE(portal.owns_name());
  Binding binding;
  ASSERT_TRUE(pump_until([&] { return !binding.reasons.empty(); }));
  EXPECT_EQ(binding.reasons, std::vector<std::string>{kNoPortalShortcuts});
  // Without the interface, the binding makes no calls at all.
  EXPECT_TRUE(portal.calls().empty());
}

TEST(PortalShortcut, AnAnswerThatNeverComesIsGivenUpAndItsRequestClosed) {
  // With no response, the fake never answers BindShortcuts.
  DesktopPortal portal({.bind_response = std::nullopt});
  ASSERT_TRUE(portal.owns_name());
  Binding binding(1s);
  // The binding gives up after 1 s; the 10 s wait leaves ample room.
  ASSERT_TRUE(pump_until([&] { return !binding.reasons.empty(); }, 10s));
  // The reason ends with the timeout in seconds: " within 1 s" here.
  EXPECT_EQ(binding.reasons, std::vector<std::string>{std::string(kPortalSilent) + " within 1 s"});
  // The dialog the desktop may still show goes, and so does the session.
  ASSERT_TRUE(pump_until([&] { return portal.sessions().empty(); }, 5s));
  const auto bind = portal.calls_of("BindShortcuts");
  ASSERT_EQ(bind.size(), 1u);
  // Child 3 is BindShortcuts' options dictionary, after the session, the shortcuts and the parent
  // window.
  GVariant* bind_options = g_variant_get_child_value(bind[0].parameters.get(), 3);
  const std::string bind_token = text_of(bind_options, "handle_token");
  g_variant_unref(bind_options);
  const auto closes = portal.calls_of("Close");
  // Two closes, in order: first the pending BindShortcuts request, whose path ends with the bind
  // token, then the session.
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].interface, "Request");
  EXPECT_TRUE(closes[0].path.ends_with("/" + bind_token)) << closes[0].path;
  EXPECT_EQ(closes[1].interface, "Session");
}

}  // namespace
}  // namespace vandrel
