// A second launch that reaches the program while it is still starting: its documents are kept
// and uploaded once the program is set up.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_scenario.h"
#include "support/session_bus.h"

namespace vandrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInstanceName = "io.vandrel.desktop";

// Stops a process the moment it takes the program's single-instance name on the session bus,
// before it can build its windows or run its setup: the bus's NameOwnerChanged signal is acted
// on by the connection's filter, on GDBus's own thread.
class StopOnInstanceName {
 public:
  StopOnInstanceName() {
    connection_ = open_session_connection();
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &StopOnInstanceName::filter, this, nullptr);
    GVariant* added = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "AddMatch",
        g_variant_new("(s)", (std::string("type='signal',sender='org.freedesktop.DBus',"
                                          "member='NameOwnerChanged',arg0='") +
                              kInstanceName + "'")
                                 .c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    listening_ = added != nullptr;
    if (added != nullptr) g_variant_unref(added);
  }

  ~StopOnInstanceName() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool listening() const { return listening_; }
  void arm(pid_t pid) { pid_ = pid; }
  bool stopped() const { return stopped_; }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    auto* watch = static_cast<StopOnInstanceName*>(self);
    const char* member = g_dbus_message_get_member(message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        member == nullptr || std::string(member) != "NameOwnerChanged")
      return message;
    const gchar *name, *old_owner, *new_owner;
    g_variant_get(g_dbus_message_get_body(message), "(&s&s&s)", &name, &old_owner, &new_owner);
    if (std::string(name) == kInstanceName && *new_owner != '\0' && watch->pid_ > 0 &&
        ::kill(watch->pid_, SIGSTOP) == 0)
      watch->stopped_ = true;
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  bool listening_ = false;
  std::atomic<pid_t> pid_{0};
  std::atomic<bool> stopped_{false};
};

// The method calls that reach the program's single-instance name, as the bus's monitor sees them.
class InstanceCalls {
 public:
  InstanceCalls() {
    connection_ = open_session_connection();
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &InstanceCalls::filter, this, nullptr);
    const std::string rule = std::string("type='method_call',destination='") + kInstanceName + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* became = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    monitoring_ = became != nullptr;
    if (became != nullptr) g_variant_unref(became);
  }

  ~InstanceCalls() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool monitoring() const { return monitoring_; }
  std::vector<std::string> members() const {
    std::lock_guard lock(mutex_);
    return members_;
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    auto* calls = static_cast<InstanceCalls*>(self);
    const char* member = g_dbus_message_get_member(message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        member == nullptr)
      return message;
    {
      std::lock_guard lock(calls->mutex_);
      calls->members_.push_back(member);
    }
    // A copy for the monitor: nothing for this connection to answer.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  bool monitoring_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> members_;
};

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(DesktopScenario, LaunchesDuringStartUpAreUploadedInOrderOnceTheProgramIsSetUp) {
  store_key("vk_stored_key");
  StopOnInstanceName stop;
  ASSERT_TRUE(stop.listening());
  InstanceCalls calls;
  ASSERT_TRUE(calls.monitoring());

  auto& first = launch({"--hidden"});
  stop.arm(first.pid());
  ASSERT_TRUE(wait_until([&] { return stop.stopped(); })) << "the first run never took its name";
  ASSERT_TRUE(wait_until([&] { return process_state(first.pid()) == 'T'; }));

  const auto folder = home() / "Documents";
  for (const char* name : {"first.pdf", "second.pdf"})
    std::ofstream(folder / name, std::ios::binary) << "%PDF-1.4\n" << name << "\n%%EOF\n";
  // A second launch asks the running program for its actions and hands its arguments over only
  // once the program's loop has answered, in the same turn of the loop as the setup hook runs.
  // The hand-over call made by itself reaches the program ahead of the setup hook.
  auto& hand_over = launch_helper({"/usr/bin/gdbus", "call", "--session", "--dest", kInstanceName,
                                   "--object-path", "/io/vandrel/desktop", "--method",
                                   "org.gtk.Application.CommandLine",
                                   "objectpath '/org/gtk/Application/CommandLine'",
                                   "@aay [b'" VANDREL_PROGRAM "', b'first.pdf']",
                                   "@a{sv} {'cwd': <b'" + folder.string() + "'>}"});
  ASSERT_TRUE(wait_until([&] { return contains(calls.members(), "CommandLine"); }));
  auto& second = launch({"second.pdf"}, folder);
  ASSERT_TRUE(wait_until([&] { return contains(calls.members(), "DescribeAll"); }));
  // Nothing of the first run's own has happened yet: it has not reached its setup hook.
  EXPECT_TRUE(bus_->tray_items().empty()) << "the first run was stopped after its setup";
  EXPECT_TRUE(hand_over.running());
  EXPECT_TRUE(second.running());

  first.send_signal(SIGCONT);
  EXPECT_EQ(hand_over.wait_for_exit(30s), 0) << hand_over.standard_error();
  EXPECT_EQ(second.wait_for_exit(30s), 0);
  ASSERT_TRUE(
      wait_until([&] { return service_.requests_to("/api/v1/documents").size() == 2; }, 30s))
      << "the documents were not both uploaded";
  const auto uploads = service_.requests_to("/api/v1/documents");
  EXPECT_NE(uploads[0].body.find("filename=\"first.pdf\""), std::string::npos);
  EXPECT_NE(uploads[1].body.find("filename=\"second.pdf\""), std::string::npos);
  EXPECT_TRUE(wait_until([&] {
    size_t notices = 0;
    for (const auto& notification : bus_->notifications())
      if (notification.summary == "Vandrel" && notification.body == "מסמך אחד נשלח לונדרל")
        ++notices;
    return notices == 2;
  })) << "not one notice for each launch";
  EXPECT_TRUE(mapped(kMainTitle).empty()) << "documents are not a request to show the window";
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace vandrel::test
