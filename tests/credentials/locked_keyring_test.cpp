// The key store against the test session's gnome-keyring with its login collection locked.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/shared_state.h"
#include "credentials/api_key_store.h"
#include "platform/linux/secret_service.h"
#include "support/session_bus.h"
#include "support/test_app.h"
#include "uploader/enqueue.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

// The password that the test session unlocks its keyring with.
constexpr const char* kKeyringPassword = "vandrel-test";
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";

// Stands in for the user in front of the keyring's unlock prompt: takes the prompter's name on
// the test session bus, counts the prompts the keyring begins and dismisses every one of them.
class DismissingPrompter {
 public:
  DismissingPrompter() {
    connection_ = test::open_session_connection();
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &DismissingPrompter::filter, this, nullptr);
    owns_name_ = test::own_bus_name(connection_, kPrompterName);
  }

  ~DismissingPrompter() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool owns_name() const { return owns_name_; }
  int prompts() const { return prompts_; }

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    if (std::string(g_dbus_message_get_member(message)) == "BeginPrompting")
      ++static_cast<DismissingPrompter*>(self)->prompts_;
    // Refused at once, which the keyring takes for a dismissed prompt.
    GDBusMessage* reply = g_dbus_message_new_method_error(
        message, "org.freedesktop.DBus.Error.Failed", "the prompt was dismissed");
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  bool owns_name_ = false;
  std::atomic<int> prompts_{0};
};

// The keyring's default collection, locked or unlocked without any prompt.
class LoginCollection {
 public:
  LoginCollection() {
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (service_ == nullptr) return;
    collection_ = secret_collection_for_alias_sync(service_, "default", SECRET_COLLECTION_NONE,
                                                   nullptr, nullptr);
  }

  ~LoginCollection() {
    if (collection_ != nullptr) g_object_unref(collection_);
    if (service_ != nullptr) g_object_unref(service_);
  }

  bool found() const { return collection_ != nullptr; }

  bool lock() {
    GList* objects = g_list_prepend(nullptr, collection_);
    const gint locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, nullptr);
    g_list_free(objects);
    return locked == 1;
  }

  // As the keyring itself has it now, past libsecret's copy of the property.
  bool locked() {
    GVariant* reply =
        g_dbus_proxy_call_sync(G_DBUS_PROXY(collection_), "org.freedesktop.DBus.Properties.Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool is_locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return is_locked;
  }

  // Through the keyring's own interface for unlocking with the password, which asks no one.
  bool unlock() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    bool unlocked = false;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (opened != nullptr) {
      GVariant* output = nullptr;
      const gchar* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      const std::string password = kKeyringPassword;
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
          "text/plain");
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)),
                        secret),
          nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      unlocked = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    g_object_unref(bus);
    return unlocked;
  }

 private:
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

class LockedKeyring : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prompter.owns_name());
    ASSERT_TRUE(login.found());
    ASSERT_TRUE(store_api_key(app_of(setup_store), "vk_locked").ok());
    ASSERT_TRUE(login.lock());
  }

  void TearDown() override {
    EXPECT_TRUE(login.unlock());
    (void)erase_api_key(app_of(setup_store));
  }

  // An application handle over `store`, kept for the test's life.
  App& app_of(SecretServiceCredentials& store) {
    handles.push_back(t.make_app(store));
    return *handles.back();
  }

  DismissingPrompter prompter;
  LoginCollection login;
  test::TestApp t;
  SecretServiceCredentials setup_store;
  std::vector<std::unique_ptr<App>> handles;
};

TEST_F(LockedKeyring, AReadPromptsUntilDismissedThenReadsNoKeyUntilUnlocked) {
  SecretServiceCredentials store;
  App& app = app_of(store);
  EXPECT_EQ(read_api_key(app), std::nullopt);
  EXPECT_EQ(prompter.prompts(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_api_key(app), std::nullopt);
  EXPECT_EQ(prompter.prompts(), 1);

  ASSERT_TRUE(login.unlock());
  EXPECT_EQ(read_api_key(app), "vk_locked");
  EXPECT_EQ(prompter.prompts(), 1);

  // The next run of the program may ask once again.
  ASSERT_TRUE(login.lock());
  EXPECT_EQ(read_api_key(app), std::nullopt);
  SecretServiceCredentials next_run;
  EXPECT_EQ(read_api_key(app_of(next_run)), std::nullopt);
  EXPECT_EQ(prompter.prompts(), 2);
}

TEST_F(LockedKeyring, ReadsAtTheSameTimeAskOnce) {
  SecretServiceCredentials store;
  App& app = app_of(store);
  std::vector<std::thread> readers;
  std::atomic<int> keys{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      if (read_api_key(app)) ++keys;
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(prompter.prompts(), 1);
}

// The notice of queued files asks only whether the key is stored: the answer comes for a locked
// keyring too, with no prompt, and the keyring stays as it was, so no secret left it.
TEST_F(LockedKeyring, TheQueuedFilesNoticeAsksWithoutPromptingOrUnlocking) {
  SecretServiceCredentials store;
  App& app = app_of(store);
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto [upload_tx, upload_rx] = make_upload_queue();
  app.manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  const std::filesystem::path doc = t.root() / "a.pdf";
  test::write_file(doc);
  size_t shown = 0;
  const auto expect_notice = [&](const char* state, bool locked, const std::string& body) {
    SCOPED_TRACE(state);
    enqueue_files_without_waiting(app, {doc});
    EXPECT_EQ(test::drain(upload_rx), std::vector<std::filesystem::path>{doc});
    app.runtime().join_all();
    const auto notices = t.notifier.shown();
    ASSERT_EQ(notices.size(), ++shown);
    EXPECT_EQ(notices.back().body, body);
    EXPECT_EQ(prompter.prompts(), 0);
    EXPECT_EQ(login.locked(), locked);
  };
  const std::string sent = "מסמך אחד נשלח לונדרל";
  const std::string not_sent = "המחשב לא מחובר לחשבון — המסמך לא נשלח";
  expect_notice("locked, a key stored", true, sent);
  ASSERT_TRUE(login.unlock());
  expect_notice("unlocked, a key stored", false, sent);
  ASSERT_TRUE(erase_api_key(app).ok());
  expect_notice("unlocked, no key", false, not_sent);
  ASSERT_TRUE(login.lock());
  expect_notice("locked, no key", true, not_sent);
}

}  // namespace
}  // namespace vandrel
