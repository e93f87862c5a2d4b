#include "main/navigation.h"

#include <algorithm>

#include "app/app.h"
#include "pairing/disconnect.h"
#include "pairing/window_login.h"
#include "runtime/runtime.h"

namespace vandrel {

namespace {

void start_window_login(App& app) {
  app.runtime().spawn([&app] { window_login(app); });
}

bool on_origin(std::string_view url, const UrlParts& origin) {
  const auto parts = url_parts(url);
  return parts && parts->same_origin(origin);
}

// The web application itself sends the window there: no other site's page and no redirect of
// another site's server on the way.
bool from_the_application(const Navigation& navigation, const UrlParts& app_origin) {
  return !navigation.sources.empty() &&
         std::ranges::all_of(navigation.sources,
                             [&](const std::string& url) { return on_origin(url, app_origin); });
}

}  // namespace

bool is_sign_in_host(std::string_view host, std::string_view sign_in_host) {
  if (host == sign_in_host) return true;
  return host.size() > sign_in_host.size() && host.ends_with(sign_in_host) &&
         host[host.size() - sign_in_host.size() - 1] == '.';
}

bool on_navigation(App& app, const UrlParts& app_origin, const Navigation& navigation) {
  const std::string& url = navigation.url;
  const auto parts = url_parts(url);
  const std::string host = parts ? parts->host : std::string();
  for (std::string_view sign_in_host : kSignInHosts) {
    if (!is_sign_in_host(host, sign_in_host)) continue;
    // Only a web address is a sign-in page; another scheme's handler is never started.
    if (parts->scheme != "http" && parts->scheme != "https") return false;
    (void)app.shell().open_url(url);
    start_window_login(app);
    return false;
  }
  if (parts && parts->path == kSignOutPath && parts->same_origin(app_origin) &&
      from_the_application(navigation, app_origin)) {
    if (window_logged_in.exchange(false)) {
      (void)app.shell().post_to_main([&app] { on_device_disconnected(app); });
    } else {
      start_window_login(app);
    }
  }
  return true;
}

}  // namespace vandrel
