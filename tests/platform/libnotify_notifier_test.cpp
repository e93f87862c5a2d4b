#include "platform/linux/libnotify_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/session_bus.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kNotifications = "org.freedesktop.Notifications";

// A notification daemon on the test session bus that answers the capability questions and
// leaves Notify unanswered unless told otherwise, the way a stuck daemon would behave.
class SilentDaemon {
 public:
  SilentDaemon() {
    connection_ = test::open_session_connection();
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &SilentDaemon::filter, this, nullptr);
    owns_name_ = test::own_bus_name(connection_, kNotifications);
  }

  ~SilentDaemon() { leave(); }

  bool owns_name() const { return owns_name_; }

  // Leaves the bus; the bus then fails the calls left unanswered.
  void leave() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
    std::lock_guard lock(mutex_);
    for (auto* message : unanswered_) g_object_unref(message);
    unanswered_.clear();
  }

  // What GetCapabilities answers from now on; none at first.
  void set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }

  // Answers questions until a Notify call arrives; gives its arguments, or null after `bound`.
  // With `answer` the call is answered too, and the notifier is free for the next.
  GVariant* wait_for_notify(std::chrono::seconds bound, bool answer = false) {
    const auto deadline = Steady::now() + bound;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!arrived_.wait_until(lock, deadline, [&] { return !incoming_.empty(); })) return nullptr;
      GDBusMessage* call = incoming_.front();
      incoming_.pop_front();
      const std::string member = g_dbus_message_get_member(call);
      if (member == "Notify") {
        GVariant* args = g_variant_ref(g_dbus_message_get_body(call));
        if (!answer) {
          unanswered_.push_back(call);
          return args;
        }
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("(u)", 1u));
        g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
        g_object_unref(call);
        return args;
      }
      GDBusMessage* reply = g_dbus_message_new_method_reply(call);
      if (member == "GetServerInformation")
        g_dbus_message_set_body(reply, g_variant_new("(ssss)", "silent", "test", "1", "1.2"));
      else if (member == "GetCapabilities")
        g_dbus_message_set_body(reply, capabilities_reply());
      g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
      g_object_unref(reply);
      g_object_unref(call);
    }
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    const char* interface = g_dbus_message_get_interface(message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        interface == nullptr || std::string(interface) != kNotifications)
      return message;
    auto* daemon = static_cast<SilentDaemon*>(self);
    {
      std::lock_guard lock(daemon->mutex_);
      daemon->incoming_.push_back(message);  // the filter owns it; kept for the test's thread
    }
    daemon->arrived_.notify_all();
    return nullptr;
  }

  GVariant* capabilities_reply() const {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& name : capabilities_) g_variant_builder_add(&names, "s", name.c_str());
    return g_variant_new("(as)", &names);
  }

  std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  bool owns_name_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<GDBusMessage*> incoming_;
  std::deque<GDBusMessage*> unanswered_;
};

TEST(LibnotifyNotifier, ShowReturnsAtOnceWithoutADaemon) {
  LibnotifyNotifier notifier;
  const auto start = Steady::now();
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(notifier.show("Vandrel", "גוף " + std::to_string(i)).ok());
  EXPECT_LT(Steady::now() - start, 1s);
}

TEST(LibnotifyNotifier, AStuckDaemonDoesNotHoldTheCallerUp) {
  SilentDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  LibnotifyNotifier notifier;

  const auto start = Steady::now();
  ASSERT_TRUE(notifier.show("Vandrel — שגיאה", "“a&b.pdf” <i>").ok());
  GVariant* args = daemon.wait_for_notify(20s);
  ASSERT_NE(args, nullptr) << "the notifier never called Notify";
  // The worker now waits on an answer that does not come, and the caller is free.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(notifier.show("Vandrel", "more").ok());
  EXPECT_LT(Steady::now() - start, 15s);

  const gchar *app_name, *icon, *summary, *body;
  guint32 replaces;
  g_variant_get_child(args, 0, "&s", &app_name);
  g_variant_get_child(args, 1, "u", &replaces);
  g_variant_get_child(args, 2, "&s", &icon);
  g_variant_get_child(args, 3, "&s", &summary);
  g_variant_get_child(args, 4, "&s", &body);
  EXPECT_STREQ(app_name, "Vandrel Desktop");
  EXPECT_STREQ(icon, "");
  EXPECT_STREQ(summary, "Vandrel — שגיאה");
  EXPECT_STREQ(body, "“a&b.pdf” <i>");
  // The desktop finds the application's entry, and with it its icon, by this hint.
  GVariant* hints = g_variant_get_child_value(args, 6);
  const gchar* desktop_entry = nullptr;
  EXPECT_TRUE(g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry));
  EXPECT_STREQ(desktop_entry, "io.vandrel.desktop");
  g_variant_unref(hints);
  g_variant_unref(args);

  daemon.leave();  // releases the worker, which the notifier waits for as it goes
}

// The strings of a Notify call's arguments: application name, icon, summary and body.
struct NotifyTexts {
  std::string app_name, icon, summary, body;
};

NotifyTexts texts_of(GVariant* args) {
  const gchar *app_name, *icon, *summary, *body;
  g_variant_get_child(args, 0, "&s", &app_name);
  g_variant_get_child(args, 2, "&s", &icon);
  g_variant_get_child(args, 3, "&s", &summary);
  g_variant_get_child(args, 4, "&s", &body);
  return {app_name, icon, summary, body};
}

// A file name with "&" or "<" would be broken markup to a server that reads markup in the body;
// to one that does not, the escapes would show.
TEST(LibnotifyNotifier, BodyIsEscapedForServersThatReadMarkup) {
  const struct {
    std::vector<std::string> capabilities;
    const char* body;
  } cases[] = {
      {{"body", "body-markup", "actions"}, "“Smith &amp; Sons.pdf” &lt;b&gt;x&lt;/b&gt; &amp;amp;"},
      {{"body", "actions"}, "“Smith & Sons.pdf” <b>x</b> &amp;"},
      {{}, "“Smith & Sons.pdf” <b>x</b> &amp;"},
  };
  SilentDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  LibnotifyNotifier notifier;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.capabilities));
    // The same notifier throughout: it asks each time, as the server may have changed.
    daemon.set_capabilities(c.capabilities);
    ASSERT_TRUE(notifier.show("Vandrel — A & B", "“Smith & Sons.pdf” <b>x</b> &amp;").ok());
    GVariant* args = daemon.wait_for_notify(20s, /*answer=*/true);
    ASSERT_NE(args, nullptr) << "the notifier never called Notify";
    const NotifyTexts texts = texts_of(args);
    g_variant_unref(args);
    // The summary is never markup.
    EXPECT_EQ(texts.summary, "Vandrel — A & B");
    EXPECT_EQ(texts.body, c.body);
  }
}

}  // namespace
}  // namespace vandrel
