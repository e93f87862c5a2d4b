/*
 * Trades a pairing code for an API key: posts the code and device name as JSON, checks the status,
 * stores the key, logs the pairing and, when the answer carries a login token, opens the login
 * page. The helpers read answer members defensively, because the client turns any unreadable body
 * into an empty object, so a missing or non-text member is the ordinary failure. The window work
 * is posted to the main thread and not awaited.
 */
#include "pairing/code_exchange.h"

#include <variant>

#include "activity/activity_log.h"
#include "app/app.h"
#include "config/service_address.h"
#include "credentials/api_key_store.h"
#include "net/http_client.h"
#include "net/url.h"
#include "pairing/login_address.h"
#include "platform/shell.h"
#include "ui/windows.h"

namespace vandrel {

namespace {

using nlohmann::json;

// The member when the body is an object that has it; else JSON null.
json member_or_null(const json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(name);
  return it == body.end() ? json(nullptr) : *it;
}

// A non-owning pointer into `body`, valid only while it lives; null when the member is absent or
// not a string, so a numeric keyName counts as missing.
const std::string* text_member(const json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Sends the main window to the login page and brings it forward. The window work is posted to
// the main thread and not waited for; its failures change nothing.
void open_login_page(App& app, const std::string& base, const std::string& token) {
  auto address = parse_url(login_address(base, token));
  // An address that is not an absolute http or https one opens nothing, silently.
  if (!address) return;
  Shell& shell = app.shell();
  (void)shell.post_to_main([&shell, address = std::move(*address)] {
    // The window is looked up when the task runs, so a main window closed meanwhile is skipped.
    WebWindow* window = shell.window(kMainWindow);
    if (window == nullptr) return;
    (void)window->navigate(address);
    (void)window->show();
    (void)window->set_focus();
  });
}

}  // namespace

json to_json(const PairExchangeRequest& request) {
  return json{{"code", request.code}, {"deviceName", request.device_name}};
}

Result<std::string> exchange_pairing_code(App& app, const std::string& base,
                                          const std::string& code, const std::string& device_name) {
  auto client = app.build_http_client(kExchangeTimeout);
  if (!client) return make_error(client.error());
  HttpResult result = (*client)->post_json(base + std::string(kPairExchangePath),
                                           to_json(PairExchangeRequest{code, device_name}));
  if (const auto* error = std::get_if<HttpError>(&result)) {
    return make_error("exchange failed: " + error->text());
  }
  const HttpResponse& response = std::get<HttpResponse>(result);
  const json& body = response.body;

  // Any status outside 2xx is a refusal: 401 with {"error":"expired"} gives "(401): expired", and
  // a body without a text error gives "?".
  if (response.status < 200 || response.status > 299) {
    const std::string* reason = text_member(body, "error");
    return make_error("החלפת הקוד נכשלה (" + std::to_string(response.status) +
                      "): " + (reason ? *reason : std::string("?")));
  }
  const std::string* api_key = text_member(body, "apiKey");
  if (api_key == nullptr) return make_error("no apiKey in exchange response");
  // The key is stored before anything is logged or opened, so a storage failure returns with
  // nothing logged.
  if (Status stored = store_api_key(app, *api_key); !stored) return make_error(stored.error());

  // Only the name and prefix are logged; an absent member goes in as JSON null.
  log_activity(app, "paired", device_name,
               json{{"key_name", member_or_null(body, "keyName")},
                    {"prefix", member_or_null(body, "keyPrefix")}});

  if (const std::string* token = text_member(body, "loginToken")) {
    open_login_page(app, base, *token);
  }
  // A keyName that is missing or not text falls back to "paired".
  const std::string* key_name = text_member(body, "keyName");
  return key_name ? *key_name : std::string("paired");
}

}  // namespace vandrel
