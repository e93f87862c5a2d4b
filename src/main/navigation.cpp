#include "main/navigation.h"

#include "app/app.h"
#include "config/config.h"
#include "config/service_address.h"
#include "credentials/api_key_store.h"
#include "pairing/disconnect.h"
#include "pairing/session_cookie.h"
#include "pairing/window_login.h"
#include "runtime/runtime.h"
#include "ui/windows.h"

namespace vandrel {

namespace {

void start_window_login(App& app) {
  app.runtime().spawn([&app] { window_login(app); });
}

// The web application's sign-in page is shown in the main window.
void on_login_page(App& app) {
  if (!window_logged_in.load()) {
    start_window_login(app);
    return;
  }
  // The flag stays set while the store is asked, so that a second "/login" on the way neither
  // starts a sign-in nor asks again for a disconnect of its own.
  probe_session_cookie(app, base_address(load_config(app).api_base), [&app](bool held) {
    if (held || !window_logged_in.exchange(false)) return;
    (void)app.shell().post_to_main([&app] { on_device_disconnected(app); });
  });
}

}  // namespace

void load_main_window_again(App& app) {
  app.runtime().spawn([&app] {
    if (read_api_key(app)) {
      window_login(app);
      return;
    }
    (void)app.shell().post_to_main([&app] {
      if (WebWindow* window = app.shell().window(kMainWindow)) (void)window->reload();
    });
  });
}

bool is_sign_in_host(std::string_view host, std::string_view sign_in_host) {
  if (host == sign_in_host) return true;
  return host.size() > sign_in_host.size() && host.ends_with(sign_in_host) &&
         host[host.size() - sign_in_host.size() - 1] == '.';
}

bool on_navigation(App& app, const UrlParts& app_origin, const Navigation& navigation) {
  const std::string& url = navigation.url;
  const auto parts = url_parts(url);
  if (navigation.committed) {
    if (parts && parts->path == kSignOutPath && parts->same_origin(app_origin)) on_login_page(app);
    return true;
  }
  const std::string host = parts ? parts->host : std::string();
  for (std::string_view sign_in_host : kSignInHosts) {
    if (!is_sign_in_host(host, sign_in_host)) continue;
    // Only a web address is a sign-in page; another scheme's handler is never started.
    if (parts->scheme != "http" && parts->scheme != "https") return false;
    (void)app.shell().open_url(url);
    start_window_login(app);
    return false;
  }
  return true;
}

}  // namespace vandrel
