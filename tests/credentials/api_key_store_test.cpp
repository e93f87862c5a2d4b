// The key store against the test session's real Secret Service.

#include "credentials/api_key_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/linux/secret_service.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using Bytes = std::vector<uint8_t>;

class ApiKeyStore : public testing::Test {
 protected:
  void SetUp() override { (void)erase_api_key(app); }
  void TearDown() override { (void)erase_api_key(app); }

  Bytes stored_bytes() {
    auto secret = keyring.read(*credential_entry());
    return secret.ok() ? secret->bytes() : Bytes{};
  }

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

TEST_F(ApiKeyStore, EachStoreReplacesTheKeyUnchanged) {
  struct Case {
    std::string key;
    Bytes secret;
  } cases[] = {
      {"first", {'f', 0, 'i', 0, 'r', 0, 's', 0, 't', 0}},
      {"second", {'s', 0, 'e', 0, 'c', 0, 'o', 0, 'n', 0, 'd', 0}},
      {" מפתח\t🔑 ",
       {' ', 0, 0xde, 0x05, 0xe4, 0x05, 0xea, 0x05, 0xd7, 0x05, '\t', 0, 0x3d, 0xd8, 0x11, 0xdd,
        ' ', 0}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(store_api_key(app, c.key).ok());
    EXPECT_EQ(read_api_key(app), c.key);
    EXPECT_EQ(stored_bytes(), c.secret);
  }
  // The empty key is a present key.
  EXPECT_TRUE(read_api_key(app).has_value());
}

TEST_F(ApiKeyStore, KeysOverTheLimitFailAndLeaveTheEarlierKey) {
  struct Case {
    std::string key;
    bool fits;
  } cases[] = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {std::string(1278, 'a') + "🔑", true},  // the non-BMP letter counts two units
      {std::string(1279, 'a') + "🔑", false},
      {std::string(1280, 'a') + "\xff", false},  // not UTF-8 at all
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
  EXPECT_NE(too_long.error().find("2560"), std::string::npos) << too_long.error();
}

TEST_F(ApiKeyStore, SecretsThatAreNotUtf16ReadAsNoKey) {
  for (const Bytes& foreign : {
           Bytes{'a', 0, 'b'},                // odd byte count
           Bytes{'a', 0, 0x3d, 0xd8},         // high surrogate at the end
           Bytes{0x11, 0xdd, 'a', 0},         // low surrogate alone
           Bytes{0x3d, 0xd8, 'a', 0, 'b', 0}  // high surrogate before a letter
       }) {
    SCOPED_TRACE(testing::PrintToString(foreign));
    ASSERT_TRUE(keyring.write(*credential_entry(), SecretBytes(foreign)).ok());
    ASSERT_EQ(stored_bytes(), foreign);
    EXPECT_EQ(read_api_key(app), std::nullopt);
  }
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
