#include "pairing/session_cookie.h"

#include <algorithm>
#include <memory>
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

bool read_session_cookie(App& app, const std::string& base_url) {
  Shell& shell = app.shell();
  auto reply = std::make_shared<OneShot<bool>>();
  auto answer = reply->answer();
  const bool posted = shell.post_to_main([&shell, reply, url = base_url]() {
    WebWindow* window = shell.window(kMainWindow);
    if (window == nullptr) return;
    window->cookies_for_url(url, [reply](Result<std::vector<Cookie>> cookies) {
      reply->send(cookies.ok() && has_session_cookie(*cookies));
    });
  });
  // From here the reply lives only in the posted work and the cookie request; when both drop it
  // unanswered, the wait below ends with none.
  reply.reset();
  if (!posted) return false;
  return answer.get().value_or(false);
}

}  // namespace vandrel
