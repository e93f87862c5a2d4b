// The key store against the test session's real Secret Service.

#include "credentials/api_key_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/secret_service.h"
#include "support/session_bus.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using Bytes = std::string;

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "io.vandrel.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// An item of the key's credential as the keyring holds it.
struct Item {
  std::string label;
  std::string content_type;
  Bytes secret;
};

// Every item under the key's attributes, read past the program.
std::vector<Item> stored_items() {
  std::vector<Item> items;
  // Through a service object as the program reads: libsecret's password search leaves part of
  // each item it makes behind.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  GHashTable* attributes =
      secret_attributes_build(credential_schema(), "service", "io.vandrel.desktop", "user",
                              "api_key", static_cast<const char*>(nullptr));
  GList* found = secret_service_search_sync(
      service, credential_schema(), attributes,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
      nullptr, nullptr);
  g_hash_table_unref(attributes);
  for (GList* it = found; it != nullptr; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    gchar* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    gsize length = 0;
    const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : "";
    items.push_back({label, value != nullptr ? secret_value_get_content_type(value) : "",
                     Bytes(bytes, length)});
    if (value != nullptr) secret_value_unref(value);
    g_free(label);
  }
  g_list_free_full(found, g_object_unref);
  if (service != nullptr) g_object_unref(service);
  return items;
}

// Stores an item as another program (or an earlier version of this one) would have.
bool store_item(const Bytes& secret, const char* content_type) {
  SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), content_type);
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, "api_key.io.vandrel.desktop", value, nullptr,
      nullptr, "service", "io.vandrel.desktop", "user", "api_key",
      static_cast<const char*>(nullptr));
  secret_value_unref(value);
  return stored;
}

struct ShellRun {
  std::string output;
  int status = -1;
};

// Runs a shell command, its standard input `input`; gives its standard output and exit status.
ShellRun run_shell(const std::string& command, const std::string& input = "") {
  const std::string line = "printf '%s' '" + input + "' | " + command;
  FILE* shell = ::popen(line.c_str(), "r");
  if (shell == nullptr) return {"(popen failed)"};
  ShellRun run;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
    run.output.append(buffer, n);
  run.status = ::pclose(shell);
  return run;
}

// The content types of the secrets that programs hand the Secret Service to store, as a monitor of
// the session bus sees its CreateItem calls (a new item) and SetSecret calls (a replaced one). The
// keyring itself keeps none: it gives back "text/plain" for every secret, so what the program sends
// is looked at on its way.
class SecretsSent {
 public:
  SecretsSent() {
    connection_ = test::open_session_connection();
    if (connection_ == nullptr) return;
    g_dbus_connection_add_filter(connection_, &SecretsSent::filter, this, nullptr);
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'",
        "type='method_call',interface='org.freedesktop.Secret.Item',member='SetSecret'", nullptr};
    GVariant* became = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    monitoring_ = became != nullptr;
    if (became != nullptr) g_variant_unref(became);
  }
  ~SecretsSent() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool monitoring() const { return monitoring_; }
  // Waits up to 5 s for `count` calls; gives the content types seen.
  std::vector<std::string> content_types(size_t count) {
    std::unique_lock lock(mutex_);
    seen_.wait_for(lock, std::chrono::seconds(5), [&] { return types_.size() >= count; });
    return types_;
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    GVariant* body = g_dbus_message_get_body(message);
    // The secret is the second argument of CreateItem and the only one of SetSecret.
    std::optional<size_t> at;
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv}(oayays)b)"))) at = 1;
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("((oayays))"))) at = 0;
    if (at) {
      GVariant* secret = g_variant_get_child_value(body, *at);
      const gchar* type = nullptr;
      g_variant_get_child(secret, 3, "&s", &type);
      auto* sent = static_cast<SecretsSent*>(self);
      {
        std::lock_guard lock(sent->mutex_);
        sent->types_.emplace_back(type != nullptr ? type : "");
      }
      sent->seen_.notify_all();
      g_variant_unref(secret);
    }
    // A copy for the monitor: nothing for this connection to answer, which would end it.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  bool monitoring_ = false;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> types_;
};

class ApiKeyStore : public testing::Test {
 protected:
  void SetUp() override { (void)erase_api_key(app); }
  void TearDown() override { (void)erase_api_key(app); }

  test::TestApp t;
  SecretServiceCredentials keyring;
  std::unique_ptr<App> handle = t.make_app(keyring);
  App& app = *handle;
};

TEST_F(ApiKeyStore, NothingStoredThenStoreReadAndErase) {
  EXPECT_EQ(read_api_key(app), std::nullopt);
  auto erased = erase_api_key(app);
  ASSERT_FALSE(erased.ok());
  EXPECT_EQ(erased.error(), "No matching entry found in secure storage");

  ASSERT_TRUE(store_api_key(app, "vk_live_1").ok());
  EXPECT_EQ(read_api_key(app), "vk_live_1");

  EXPECT_TRUE(erase_api_key(app).ok());
  EXPECT_EQ(read_api_key(app), std::nullopt);
  erased = erase_api_key(app);
  ASSERT_FALSE(erased.ok());
  EXPECT_EQ(erased.error(), "No matching entry found in secure storage");
}

// Each key is one text item, replaced in place.
TEST_F(ApiKeyStore, EachStoreReplacesTheKeyUnchangedAsText) {
  SecretsSent sent;
  ASSERT_TRUE(sent.monitoring());
  const std::vector<std::string> keys = {"first", "second", " מפתח\t🔑 ", ""};
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    ASSERT_TRUE(store_api_key(app, key).ok());
    EXPECT_EQ(read_api_key(app), key);
    const auto items = stored_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "api_key.io.vandrel.desktop");
    EXPECT_EQ(items[0].content_type, "text/plain");
    EXPECT_EQ(items[0].secret, key);
  }
  // The empty key is a present key.
  EXPECT_TRUE(read_api_key(app).has_value());
  EXPECT_EQ(sent.content_types(keys.size()), std::vector<std::string>(keys.size(), "text/plain"));
}

// What the README says of the key holds, and a key stored from a shell is the program's.
TEST_F(ApiKeyStore, SecretToolShowsTheKeyAndStoresOneThatReads) {
  ASSERT_TRUE(store_api_key(app, "vk_live_מפתח").ok());
  EXPECT_EQ(run_shell("secret-tool lookup service io.vandrel.desktop user api_key").output,
            "vk_live_מפתח");

  ASSERT_EQ(run_shell("secret-tool store --label=api_key.io.vandrel.desktop xdg:schema "
                      "io.vandrel.desktop.Credential service io.vandrel.desktop user api_key",
                      "vk_from_shell")
                .status,
            0);
  EXPECT_EQ(read_api_key(app), "vk_from_shell");
  EXPECT_EQ(stored_items().size(), 1u);
}

// Earlier versions kept the key's UTF-16LE code units as bytes.
TEST_F(ApiKeyStore, AnEarlierItemReadsAndTheNextStoreMakesItText) {
  ASSERT_TRUE(
      store_item(Bytes("v\0k\0_\0\xde\x05\x3d\xd8\x11\xdd", 12), "application/octet-stream"));
  EXPECT_EQ(read_api_key(app), "vk_מ🔑");

  ASSERT_TRUE(store_api_key(app, "vk_new").ok());
  const auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].content_type, "text/plain");
  EXPECT_EQ(items[0].secret, "vk_new");
  EXPECT_EQ(read_api_key(app), "vk_new");
}

// Secrets that another program left under the key's attributes. The keyring gives each back as
// "text/plain", whatever it was stored as, so a secret with a zero byte or one that is not UTF-8
// is taken for the earlier form, and these do not decode as it.
TEST_F(ApiKeyStore, SecretsThatAreNotTextReadAsNoKey) {
  const struct {
    Bytes secret;
    const char* content_type;
  } cases[] = {
      {Bytes("a\0b", 3), "application/octet-stream"},         // odd byte count
      {Bytes("a\0\x3d\xd8", 4), "application/octet-stream"},  // high surrogate at the end
      {Bytes("\x11\xdd"
             "a\0",
             4),
       "application/octet-stream"},  // low surrogate alone
      {Bytes("\x3d\xd8"
             "a\0b\0",
             6),
       "application/octet-stream"},  // high surrogate, a letter
      {"vk\xff", "text/plain"},
      {"vk\xc0\x80!", "text/plain"},     // an overlong zero
      {"vk\xed\xa0\x80", "text/plain"},  // a surrogate
      {Bytes("vk\0", 3), "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.secret));
    ASSERT_TRUE(store_item(c.secret, c.content_type));
    ASSERT_EQ(stored_items().size(), 1u);
    EXPECT_EQ(read_api_key(app), std::nullopt);
  }
}

TEST_F(ApiKeyStore, KeysTheStoreCannotKeepFailAndLeaveTheEarlierKey) {
  // Counted in UTF-16 code units, not in the stored UTF-8 bytes: 1,280 Hebrew letters fit.
  std::string hebrew;
  for (int i = 0; i < 1280; ++i) hebrew += "מ";
  struct Case {
    std::string key;
    bool fits;
  } cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {std::string(1278, 'a') + "🔑", true},  // the non-BMP letter counts two units
      {std::string(1279, 'a') + "🔑", false},
      {hebrew, true},
      {hebrew + "מ", false},
      {std::string(1280, 'a') + "\xff", false},  // not UTF-8 at all
      {std::string("a\0b", 3), false},           // would read back as the earlier form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.size());
    ASSERT_TRUE(store_api_key(app, "earlier").ok());
    auto stored = store_api_key(app, c.key);
    EXPECT_EQ(stored.ok(), c.fits);
    EXPECT_EQ(read_api_key(app), c.fits ? c.key : "earlier");
    if (!stored.ok()) {
      EXPECT_FALSE(stored.error().empty());
    }
  }
  auto too_long = store_api_key(app, std::string(1281, 'a'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("1280"), std::string::npos) << too_long.error();
}

// Runs in a child process: every operation with the session bus out of reach.
[[noreturn]] void use_the_store_without_a_bus() {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vandrel-bus", 1);
  test::TestApp t;
  SecretServiceCredentials keyring;
  std::unique_ptr<App> handle = t.make_app(keyring);
  App& app = *handle;
  std::cerr << "read:" << (read_api_key(app) ? "some" : "none") << "\n";
  std::cerr << "stored:" << (api_key_stored(app) ? "yes" : "no") << "\n";
  std::cerr << "store:" << store_api_key(app, "k").error() << "\n";
  std::cerr << "erase:" << erase_api_key(app).error() << "\n";
  std::exit(0);
}

// Without a reachable service the store says it cannot get at it. A fresh process, since
// libsecret keeps its bus connection for the life of the process.
TEST(ApiKeyStoreUnavailable, ServiceOutOfReachIsReportedAsNoAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(use_the_store_without_a_bus(), testing::ExitedWithCode(0),
              "read:none\nstored:no\nstore:Couldn't access platform secure storage: .+\n"
              "erase:Couldn't access platform secure storage: .+\n");
}

}  // namespace
}  // namespace vandrel
