/*
 * Signs the main window in to the web application from a background task. window_login takes an
 * atomic guard around sign_in. sign_in reads the stored API key, trades it for a login token and
 * builds the login address. It then alternates cookie checks and navigations on the main thread
 * through run_on_main and read_session_cookie. Success sets window_logged_in. A missing HTTP
 * client, an unparsable address or a closed window end the run silently; other failures are logged
 * as window_login_failed.
 */
#include "pairing/window_login.h"

#include <optional>
#include <string>
#include <variant>

#include "activity/activity_log.h"
#include "app/app.h"
#include "config/config.h"
#include "config/service_address.h"
#include "credentials/api_key_store.h"
#include "net/http_client.h"
#include "net/url.h"
#include "pairing/login_address.h"
#include "pairing/main_thread.h"
#include "pairing/session_cookie.h"
#include "platform/shell.h"
#include "runtime/clock.h"
#include "ui/windows.h"

namespace vandrel {

std::atomic<bool> window_login_running{false};
std::atomic<bool> window_logged_in{false};

namespace {

using nlohmann::json;

bool main_window_exists(App& app) {
  Shell& shell = app.shell();
  // When the event loop has ended, that counts as no window.
  return run_on_main<bool>(shell, [&shell] { return shell.window(kMainWindow) != nullptr; })
      .value_or(false);
}

Status navigate_main_window(App& app, const std::string& url) {
  Shell& shell = app.shell();
  return run_on_main<Status>(shell,
                             [&shell, &url]() -> Status {
                               WebWindow* window = shell.window(kMainWindow);
                               // The window is looked up again when the work runs, as it may have
                               // gone since the last check.
                               if (window == nullptr) return make_error("window not found");
                               return window->navigate(url);
                             })
      .value_or(make_error("the event loop has ended"));
}

// The token is taken only when "loginToken" is a string in a JSON object; a number, null or absent
// key gives none, which is logged as "no token".
std::optional<std::string> login_token(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("loginToken");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The run after the guard was taken.
void sign_in(App& app) {
  const std::optional<std::string> key = read_api_key(app);
  if (!key) return;
  const std::string base = base_address(load_config(app).api_base);
  const auto failed = [&](json extra) { log_activity(app, "window_login_failed", base, extra); };

  std::optional<std::string> token;
  {
    auto client = app.build_http_client(kLoginTokenTimeout);
    if (!client) return;
    HttpResult result = (*client)->post_empty(base + std::string(kLoginTokenPath),
                                              {{"authorization", "Bearer " + *key}});
    if (const auto* error = std::get_if<HttpError>(&result)) {
      failed({{"error", error->text()}});
      return;
    }
    const HttpResponse& response = std::get<HttpResponse>(result);
    // Any status outside 200–299, such as 401, is logged with its status and ends the run.
    if (response.status < 200 || response.status > 299) {
      failed({{"http_status", response.status}});
      return;
    }
    token = login_token(response.body);
  }
  if (!token) {
    failed({{"error", "no token"}});
    return;
  }
  // Both addresses go through parse_url; a base that yields no usable URL ends the run.
  const std::optional<std::string> login_url = parse_url(login_address(base, *token));
  const std::optional<std::string> base_url = parse_url(base);
  if (!login_url || !base_url) return;

  Clock& clock = app.clock();
  // The sleeps add up to 2 s + 5 × 3.5 s = 19.5 s, which with the token request gives the run's
  // roughly 20 s.
  clock.sleep_for(kFirstCheckDelay);
  for (int attempt = 1; attempt <= kLoginAttempts; ++attempt) {
    if (!main_window_exists(app)) return;
    // The cookie is checked before navigating, so a window that already holds a session is not
    // sent to the login page.
    if (read_session_cookie(app, *base_url)) {
      window_logged_in.store(true);
      log_activity(app, "window_login_ok", base, {{"attempt", attempt}});
      return;
    }
    // A failed navigation is logged and the loop waits and tries again.
    if (Status navigated = navigate_main_window(app, *login_url); !navigated) {
      log_activity(app, "window_login_retry", base,
                   {{"attempt", attempt}, {"error", navigated.error()}});
    }
    clock.sleep_for(kNavigationWait);
  }
  // One last check after the final wait, since the fifth navigation is otherwise never verified.
  if (main_window_exists(app) && read_session_cookie(app, *base_url)) {
    window_logged_in.store(true);
    log_activity(app, "window_login_ok", base, {{"attempt", "final"}});
    return;
  }
  failed({{"error", "no session cookie after retries"}});
}

}  // namespace

void window_login(App& app) {
  // exchange returns the old value, so a second caller sees true and leaves without touching the
  // flag.
  if (window_login_running.exchange(true)) return;
  // Whatever way the run ends, the next one may start.
  struct Release {
    // The destructor clears the guard on every return from sign_in, and also when an exception
    // leaves it.
    ~Release() { window_login_running.store(false); }
  } release;
  sign_in(app);
}

}  // namespace vandrel
