#include "pairing/session_cookie.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/app.h"
#include "pairing/main_thread.h"
#include "platform/shell.h"
#include "ui/windows.h"

namespace vandrel {

namespace {

bool has_session_cookie(const std::vector<Cookie>& cookies) {
  return std::any_of(cookies.begin(), cookies.end(), [](const Cookie& cookie) {
    return cookie.name.find(kSessionCookieMarker) != std::string::npos;
  });
}

}  // namespace

void probe_session_cookie(App& app, const std::string& base_url, std::function<void(bool)> done) {
  WebWindow* window = app.shell().window(kMainWindow);
  if (window == nullptr) {
    done(false);
    return;
  }
  window->cookies_for_url(base_url, [done = std::move(done)](Result<std::vector<Cookie>> cookies) {
    done(cookies.ok() && has_session_cookie(*cookies));
  });
}

bool read_session_cookie(App& app, const std::string& base_url) {
  auto reply = std::make_shared<OneShot<bool>>();
  auto answer = reply->answer();
  const bool posted = app.shell().post_to_main([&app, reply, url = base_url] {
    probe_session_cookie(app, url, [reply](bool found) { reply->send(found); });
  });
  // From here the reply lives only in the posted work and the cookie request; when both drop it
  // unanswered, the wait below ends with none.
  reply.reset();
  if (!posted) return false;
  return answer.get().value_or(false);
}

}  // namespace vandrel
