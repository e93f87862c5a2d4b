/*
 * Checks what pairing, window sign-in and key revocation do when every attempt to build an HTTP
 * client fails, against a fake service that would otherwise answer. NoClients replaces the app's
 * client factory with one that always returns an error, points the settings at the service, stores
 * a key and adds a main window. Pairing must hand back the factory's text unchanged and keep the
 * stored key, while sign-in and revocation end with no log entry, no request and no shell call.
 */
#include <gtest/gtest.h>

#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "net/http_client.h"
#include "pairing/code_exchange.h"
#include "pairing/disconnect.h"
#include "pairing/window_login.h"
#include "pairing_fixture.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

constexpr const char* kBuildError = "libcurl could not make a transfer handle";

// A program whose HTTP clients cannot be built, against a service that would answer.
struct NoClients {
  NoClients() {
    t.http_clients = [](std::chrono::milliseconds) -> Result<std::unique_ptr<HttpClient>> {
      return make_error(kBuildError);
    };
    test::use_service(t, service.base_url());
    EXPECT_TRUE(store_api_key(t, "vk_kept").ok());
    t.shell.add_window("main");
  }

  test::FakeService service;
  test::TestApp t;
};

TEST(UnbuildableClient, PairingAnswersTheBuildersText) {
  NoClients s;
  const auto result = exchange_pairing_code(s.t, s.service.base_url(), "code-1", "PC");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kBuildError);
  EXPECT_EQ(read_api_key(s.t), "vk_kept");
  EXPECT_TRUE(test::log_entries(s.t).empty());
  EXPECT_EQ(s.service.request_count(), 0u);
}

TEST(UnbuildableClient, SignInAndRevocationEndSilently) {
  NoClients s;
  window_login(s.t);
  EXPECT_FALSE(window_login_running.load());  // the next start may run
  EXPECT_FALSE(window_logged_in.load());
  revoke_remote_key(s.t, "vk_kept");

  EXPECT_TRUE(test::log_entries(s.t).empty());
  EXPECT_EQ(s.service.request_count(), 0u);
  // drain runs any queued shell work first, so the empty call list also covers calls posted for
  // later.
  s.t.shell.drain();
  EXPECT_TRUE(s.t.shell.calls().empty());
}

}  // namespace
}  // namespace vandrel
