// A stored service address that is no web address: pairing, the window sign-in and the
// revocation each end with an error of their own.

#include <gtest/gtest.h>

#include <string>

#include "config/service_address.h"
#include "credentials/api_key_store.h"
#include "pairing/code_exchange.h"
#include "pairing/disconnect.h"
#include "pairing/pair_with_browser.h"
#include "pairing/window_login.h"
#include "pairing_fixture.h"
#include "support/stored_addresses.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

TEST(StoredAddress, PairingOpensNoPageAndAnExchangeSendsNothing) {
  // Each unusable stored address runs on an app of its own, so no case sees another's browser
  // calls, log or key.
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    test::TestApp t;
    test::use_service(t, stored);
    const auto paired = pair_with_browser(t, [] { return "pc"; });
    ASSERT_FALSE(paired.ok());
    // The browser step fails before any page is opened, as the empty list of opened addresses
    // confirms.
    EXPECT_EQ(paired.error(), "failed to open browser: not a web address");
    EXPECT_TRUE(t.shell.opened_urls().empty());

    // The exchange fails when its request is built, with the client's builder error, and no API
    // key is left stored.
    const auto exchanged = exchange_pairing_code(t, base_address(stored), "pc-1", "pc");
    ASSERT_FALSE(exchanged.ok());
    EXPECT_EQ(exchanged.error(), "exchange failed: builder error");
    EXPECT_EQ(read_api_key(t), std::nullopt);
  }
}

TEST(StoredAddress, SignInAndRevocationLogTheirFailure) {
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    // Both flags are globals, reset here so that an earlier case or test cannot leave a run marked
    // as active or signed in.
    window_login_running = false;
    window_logged_in = false;
    test::TestApp t;
    t.shell.add_window("main");
    test::use_service(t, stored);
    // A stored key lets both sign-in and revocation go as far as building their requests.
    ASSERT_TRUE(store_api_key(t, "vk_key").ok());

    window_login(t);
    revoke_remote_key(t, "vk_key");

    const auto entries = test::log_entries(t);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["event"], "window_login_failed");
    EXPECT_EQ(entries[0]["error"], "builder error");
    EXPECT_EQ(entries[1]["event"], "remote_key_revoked");
    // Revocation logs its usual event even here, with an http_status of 0 rather than a status
    // from a response.
    EXPECT_EQ(entries[1]["http_status"], 0);
    EXPECT_FALSE(window_logged_in);
    // The sign-in fails before the main window is ever navigated.
    for (const auto& call : t.shell.calls())
      EXPECT_FALSE(call.starts_with("main:navigate")) << call;
  }
}

}  // namespace
}  // namespace vandrel
