#include "main/navigation.h"

#include "app/app.h"
#include "pairing/disconnect.h"
#include "pairing/window_login.h"
#include "platform/shell.h"
#include "runtime/runtime.h"

namespace vandrel {

namespace {

void start_window_login(App& app) {
  app.runtime().spawn([&app] { window_login(app); });
}

}  // namespace

bool is_sign_in_host(std::string_view host, std::string_view sign_in_host) {
  if (host == sign_in_host) return true;
  return host.size() > sign_in_host.size() && host.ends_with(sign_in_host) &&
         host[host.size() - sign_in_host.size() - 1] == '.';
}

bool on_navigation(App& app, const UrlParts& app_origin, const std::string& url) {
  const auto parts = url_parts(url);
  const std::string host = parts ? parts->host : std::string();
  for (std::string_view sign_in_host : kSignInHosts) {
    if (!is_sign_in_host(host, sign_in_host)) continue;
    (void)app.shell().open_url(url);
    start_window_login(app);
    return false;
  }
  if (parts && parts->path == kSignOutPath && parts->same_origin(app_origin)) {
    if (window_logged_in.exchange(false)) {
      (void)app.shell().post_to_main([&app] { on_device_disconnected(app); });
    } else {
      start_window_login(app);
    }
  }
  return true;
}

}  // namespace vandrel
