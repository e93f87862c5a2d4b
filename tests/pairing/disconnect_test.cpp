/*
 * Tests the disconnect path. on_device_disconnected, run on the main thread, erases the stored key
 * and wakes the daemon once. It logs the disconnect, shows a notice, hides the main window and
 * brings up onboarding, and hands any stored key to a background task that revokes it at the
 * service. revoke_remote_key is also tested on its own for the status it logs. The helper below
 * posts the handler, drains the main queue and joins the runtime's tasks, so every check that
 * follows sees finished work.
 */
#include "pairing/disconnect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "pairing_fixture.h"
#include "runtime/runtime.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using test::FakeAnswer;
using Calls = std::vector<std::string>;

constexpr const char* kDisconnectPath = "/api/v1/desktop/disconnect";

// Runs the handler where it belongs, on the main thread, then waits for the revocation task.
void disconnect(test::TestApp& t) {
  // ASSERT inside a void helper only ends the helper, so a failed post still fails the test.
  ASSERT_TRUE(t.shell.post_to_main([&t] { on_device_disconnected(t); }));
  t.shell.drain();
  t.app().runtime().join_all();
}

TEST(Disconnect, StoredKeyIsRevokedAndErasedAndOnboardingComesBack) {
  test::FakeService service;
  test::TestApp t;
  // The base has trailing slashes and a custom key header. The revocation still reaches the exact
  // disconnect path and authenticates with a Bearer header instead of that header.
  test::use_service(t, service.base_url() + "//", "x-api-key");
  ASSERT_TRUE(store_api_key(t, "vk_gone").ok());
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto [upload_tx, upload_rx] = make_upload_queue();
  // The daemon handle lets the handler wake the daemon; exactly one wake is expected below.
  t.app().manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  t.shell.add_window("main");

  disconnect(t);

  const auto revocations = service.requests_to(kDisconnectPath);
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations[0].method, "POST");
  EXPECT_EQ(revocations[0].header("authorization"), "Bearer vk_gone");
  EXPECT_EQ(revocations[0].header("x-api-key"), std::nullopt);
  EXPECT_EQ(revocations[0].body_size, 0u);
  EXPECT_EQ(read_api_key(t), std::nullopt);
  EXPECT_TRUE(wake_rx.try_recv().has_value());
  EXPECT_FALSE(wake_rx.try_recv().has_value());

  const auto disconnected = test::log_entries(t, "device_disconnected");
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0]["path"], "logout");
  // The disconnect entry has exactly three fields.
  EXPECT_EQ(disconnected[0].size(), 3u);
  const auto revoked = test::log_entries(t, "remote_key_revoked");
  ASSERT_EQ(revoked.size(), 1u);
  // The logged base has the trailing slashes removed.
  EXPECT_EQ(revoked[0]["path"], service.base_url());
  EXPECT_EQ(revoked[0]["http_status"], 200);

  const std::vector<test::Notification> notice{{"Vandrel", "המחשב נותק מהחשבון — ההעלאות הופסקו"}};
  EXPECT_EQ(t.notifier.shown(), notice);
  // Onboarding was not open, so it is built fresh after the main window is hidden.
  EXPECT_EQ(t.shell.calls(), (Calls{"main:hide", "onboarding:build"}));
  EXPECT_EQ(t.shell.built_windows().at(0).url, "onboarding.html");
}

// With no stored key, no request is made and no revocation is logged, yet the disconnect is still
// logged. A failing notifier does not stop the window steps: the open settings window reloads, the
// open onboarding window is shown and focused, and no main window exists to hide.
TEST(Disconnect, WithoutAKeyEverythingButTheRevocationHappens) {
  test::FakeService service;
  test::TestApp t;
  test::use_service(t, service.base_url());
  t.shell.add_window("onboarding");  // already open: brought forward, not built again
  t.shell.add_window("settings");    // open: it shows the computer disconnected
  t.notifier.fail_with("no notification daemon");

  disconnect(t);

  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_TRUE(test::log_entries(t, "remote_key_revoked").empty());
  EXPECT_EQ(test::log_entries(t, "device_disconnected").size(), 1u);
  EXPECT_EQ(t.shell.calls(), (Calls{"settings:reload", "onboarding:show", "onboarding:focus"}));
}

// revoke_remote_key logs whatever status came back, 401 included, and logs 0 when no answer
// arrived; each case produces exactly one entry.
TEST(Disconnect, RevocationLogsWhateverStatusCameAndZeroForNoAnswer) {
  test::FakeService service;
  service.set_default(kDisconnectPath, FakeAnswer::json(401, {{"error", "revoked"}}));
  struct Case {
    std::string base;
    int status;
  };
  for (const Case& c : {Case{service.base_url(), 401}, Case{test::unreachable_base(), 0}}) {
    SCOPED_TRACE(c.base);
    test::TestApp t;
    test::use_service(t, c.base);
    revoke_remote_key(t, "vk_old");
    const auto entries = test::log_entries(t);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["event"], "remote_key_revoked");
    EXPECT_EQ(entries[0]["http_status"], c.status);
  }
}

}  // namespace
}  // namespace vandrel
