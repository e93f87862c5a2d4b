/*
 * Builds the main window's guard from one address: the content guard gives the request rules and
 * decision, the connection guard its judgement and own-origin test; either failing yields none.
 */
#include "guard/main_window_guard.h"

#include "guard/connection_guard.h"
#include "guard/content_guard.h"

namespace vandrel {

std::optional<WindowGuard> main_window_guard(std::string_view window_url) {
  const auto content = ContentGuard::for_main_window(window_url);
  const auto connections = ConnectionGuard::for_window(window_url);
  if (!content || !connections) return std::nullopt;
  WindowGuard guard = content->window_guard();
  guard.judge_connection = connections->judgement();
  // The init-capture copies the connection guard, so the test outlives this call.
  guard.own_connection = [own = *connections](const ConnectionRequest& request) {
    return own.is_own_origin(request.host, request.port);
  };
  return guard;
}

}  // namespace vandrel
