// The key store against the test session's real Secret Service.

#include "credentials/api_key_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/linux/secret_service.h"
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
  GList* found = secret_password_search_sync(
      credential_schema(),
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
      nullptr, nullptr, "service", "io.vandrel.desktop", "user", "api_key",
      static_cast<const char*>(nullptr));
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

// Runs a shell command, its standard input `input`; gives its standard output.
std::string run_shell(const std::string& command, const std::string& input = "") {
  const std::string line = "printf '%s' '" + input + "' | " + command;
  FILE* shell = ::popen(line.c_str(), "r");
  if (shell == nullptr) return "(popen failed)";
  std::string output;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) output.append(buffer, n);
  ::pclose(shell);
  return output;
}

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
  for (const std::string key : {"first", "second", " מפתח\t🔑 ", ""}) {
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
}

// What the README says of the key holds, and a key stored from a shell is the program's.
TEST_F(ApiKeyStore, SecretToolShowsTheKeyAndStoresOneThatReads) {
  ASSERT_TRUE(store_api_key(app, "vk_live_מפתח").ok());
  EXPECT_EQ(run_shell("secret-tool lookup service io.vandrel.desktop user api_key"),
            "vk_live_מפתח");

  run_shell(
      "secret-tool store --label=api_key.io.vandrel.desktop xdg:schema "
      "io.vandrel.desktop.Credential service io.vandrel.desktop user api_key",
      "vk_from_shell");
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
  std::cerr << "store:" << store_api_key(app, "k").error() << "\n";
  std::cerr << "erase:" << erase_api_key(app).error() << "\n";
  std::exit(0);
}

// Without a reachable service the store says it cannot get at it. A fresh process, since
// libsecret keeps its bus connection for the life of the process.
TEST(ApiKeyStoreUnavailable, ServiceOutOfReachIsReportedAsNoAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(use_the_store_without_a_bus(), testing::ExitedWithCode(0),
              "read:none\nstore:Couldn't access platform secure storage: .+\n"
              "erase:Couldn't access platform secure storage: .+\n");
}

}  // namespace
}  // namespace vandrel
