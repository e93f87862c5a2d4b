/*
 * Tests exchange_pairing_code against a fake service. Each case queues one canned answer at the
 * pair path, runs the exchange on a fresh TestApp, and checks four things: the returned text or
 * exact error, whether the key was stored, the "paired" log entry, and the shape of the outgoing
 * request. Two further tests cover a service that cannot be reached and the login token the answer
 * may carry, which drives the main window through posted shell calls that only run on drain.
 */
#include "pairing/code_exchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "net/http_client.h"
#include "pairing/window_login.h"
#include "pairing_fixture.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using nlohmann::json;
using test::FakeAnswer;
using Calls = std::vector<std::string>;

constexpr const char* kPairPath = "/api/v1/desktop/pair";
// The device name ends in non-ASCII bytes, so the body check below shows they are sent raw inside
// the JSON rather than escaped.
const std::string kDevice = "Dana's PC \xD7\x9E";

// One exchange scenario: the answer the service gives and either the text the exchange should
// return or its exact error.
struct ExchangeCase {
  const char* name;
  FakeAnswer answer;
  Result<std::string> result;
  std::optional<json> entry;  // key_name and prefix of the "paired" entry; none: no entry
};

TEST(CodeExchange, AnswersGiveResultKeyAndEntry) {
  const std::string no_key = "no apiKey in exchange response";
  // Reading the cases together: success needs apiKey to be a string, and 201 counts as success
  // like 200. The result is keyName when it is a string, even an empty one, and "paired"
  // otherwise. The log copies keyName and keyPrefix with whatever JSON type they came in, or null
  // when absent. A 2xx answer without a usable key, including any answer over
  // build::kMaxAnswerBytes, gives no_key. Other statuses give the status plus the error text, or
  // "?" when that text is missing, not a string or over the bound. A 1281-unit key fails in the
  // store.
  const ExchangeCase cases[] = {
      {"all texts",
       FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"keyName", "Office"}, {"keyPrefix", "vk_"}}),
       std::string("Office"), json{{"key_name", "Office"}, {"prefix", "vk_"}}},
      {"key only", FakeAnswer::json(200, {{"apiKey", "vk_1"}}), std::string("paired"),
       json{{"key_name", nullptr}, {"prefix", nullptr}}},
      {"number name", FakeAnswer::json(201, {{"apiKey", "vk_1"}, {"keyName", 7}}),
       std::string("paired"), json{{"key_name", 7}, {"prefix", nullptr}}},
      {"empty name", FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"keyName", ""}}), std::string(""),
       json{{"key_name", ""}, {"prefix", nullptr}}},
      {"object prefix", FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"keyPrefix", {{"a", 1}}}}),
       std::string("paired"), json{{"key_name", nullptr}, {"prefix", {{"a", 1}}}}},
      {"number key", FakeAnswer::json(200, {{"apiKey", 5}}), make_error(no_key), std::nullopt},
      {"not json", FakeAnswer::text(200, "<html>"), make_error(no_key), std::nullopt},
      {"empty body", FakeAnswer::text(200, ""), make_error(no_key), std::nullopt},
      {"refused with a reason", FakeAnswer::json(400, {{"error", "code expired"}}),
       make_error("החלפת הקוד נכשלה (400): code expired"), std::nullopt},
      {"server error page", FakeAnswer::text(500, "<html>oops</html>", "text/html"),
       make_error("החלפת הקוד נכשלה (500): ?"), std::nullopt},
      {"reason not a text", FakeAnswer::json(404, {{"error", 5}}),
       make_error("החלפת הקוד נכשלה (404): ?"), std::nullopt},
      {"answer at the bound",
       FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"keyName", "Office"}})
           .padded_to(build::kMaxAnswerBytes),
       std::string("Office"), json{{"key_name", "Office"}, {"prefix", nullptr}}},
      {"answer one byte past the bound",
       FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"keyName", "Office"}})
           .padded_to(build::kMaxAnswerBytes + 1),
       make_error(no_key), std::nullopt},
      {"answer chunked past the bound",
       FakeAnswer::json(200, {{"apiKey", "vk_1"}}).chunked_with_padding(50'000'000),
       make_error(no_key), std::nullopt},
      {"refusal past the bound",
       FakeAnswer::json(400, {{"error", "code expired"}}).padded_to(build::kMaxAnswerBytes + 1),
       make_error("החלפת הקוד נכשלה (400): ?"), std::nullopt},
      {"key the store refuses", FakeAnswer::json(200, {{"apiKey", std::string(1281, 'k')}}),
       make_error("The secret is too long: at most 1280 UTF-16 code units"), std::nullopt},
  };
  // One service serves all cases, and each iteration queues exactly one answer, so each exchange
  // consumes its own.
  test::FakeService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case, so the key store and log start empty and the key checks below see only
    // this case.
    test::TestApp t;
    service.enqueue(kPairPath, c.answer);
    auto result = exchange_pairing_code(t, service.base_url(), "c-1", kDevice);

    // The streamed text prints the value or the error actually produced, so a mismatch shows which
    // one.
    ASSERT_EQ(result.ok(), c.result.ok()) << (result.ok() ? *result : result.error());
    if (result.ok()) {
      EXPECT_EQ(*result, *c.result);
      EXPECT_EQ(read_api_key(t), "vk_1");
    } else {
      EXPECT_EQ(result.error(), c.result.error());
      EXPECT_EQ(read_api_key(t), std::nullopt);
    }
    auto paired = test::log_entries(t, "paired");
    if (c.entry) {
      ASSERT_EQ(paired.size(), 1u);
      EXPECT_EQ(paired[0]["path"], kDevice);
      EXPECT_EQ(paired[0]["key_name"], (*c.entry)["key_name"]);
      EXPECT_EQ(paired[0]["prefix"], (*c.entry)["prefix"]);
    } else {
      // On failure nothing at all is logged, not merely no "paired" entry.
      EXPECT_TRUE(test::log_entries(t).empty());
    }

    // The service keeps every request across cases, so back() is the one this case made.
    const auto request = service.requests_to(kPairPath).back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{\"code\":\"c-1\",\"deviceName\":\"Dana's PC \xD7\x9E\"}");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The exchange carries no credentials; the code alone identifies the pairing.
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
}

// A transport failure gets the "exchange failed:" prefix with the full pair URL and logs nothing.
TEST(CodeExchange, NoAnswerIsAnExchangeFailure) {
  test::TestApp t;
  const std::string base = test::unreachable_base();
  auto result = exchange_pairing_code(t, base, "c-1", "pc");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "exchange failed: error sending request for url (" + base + "/api/v1/desktop/pair)");
  EXPECT_TRUE(test::log_entries(t).empty());
}

// The flag is cleared first and must still be false after every case, so following a login token
// never sets it.
TEST(CodeExchange, LoginTokenSendsTheMainWindowToTheLoginPage) {
  window_logged_in = false;
  test::FakeService service;
  struct Case {
    const char* name;
    json token;
    Calls calls;
  };
  // The login page is built on the same base as the exchange, with the token as the only query
  // value.
  const std::string login = service.base_url() + "/desktop/login?token=";
  const Case cases[] = {
      {"plain token",
       "tok_AZ-az.09~",
       {"main:navigate:" + login + "tok_AZ-az.09~", "main:show", "main:focus"}},
      // A token cannot add parameters or change the address.
      {"token with query characters",
       "a&next=//evil.example#x",
       {"main:navigate:" + login + "a%26next%3D%2F%2Fevil.example%23x", "main:show", "main:focus"}},
      {"token not a text", 42, {}},
      {"token null", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestApp t;
    t.shell.add_window("main");
    service.enqueue(kPairPath,
                    FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"loginToken", c.token}}));
    EXPECT_TRUE(exchange_pairing_code(t, service.base_url(), "c-1", "pc").ok());
    // Window calls are posted to the main thread; draining runs them before they are compared.
    t.shell.drain();
    EXPECT_EQ(t.shell.calls(), c.calls);
  }
  {
    // Without a main window the exchange still succeeds, returning "paired" because no keyName
    // came, and makes no shell call.
    SCOPED_TRACE("no main window");
    test::TestApp t;
    service.enqueue(kPairPath, FakeAnswer::json(200, {{"apiKey", "vk_1"}, {"loginToken", "tok"}}));
    EXPECT_EQ(*exchange_pairing_code(t, service.base_url(), "c-1", "pc"), "paired");
    t.shell.drain();
    EXPECT_TRUE(t.shell.calls().empty());
  }
  EXPECT_FALSE(window_logged_in);
}

}  // namespace
}  // namespace vandrel
