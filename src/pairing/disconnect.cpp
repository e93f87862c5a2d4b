/*
 * Handles sign-out: the stored key goes to a background task that revokes it remotely, is erased
 * locally at once, and then the watcher is woken and the windows are reset.
 */
#include "pairing/disconnect.h"

#include <optional>
#include <variant>

#include "activity/activity_log.h"
#include "app/app.h"
#include "app/shared_state.h"
#include "config/config.h"
#include "config/service_address.h"
#include "credentials/api_key_store.h"
#include "net/http_client.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "ui/windows.h"
#include "uploader/notify.h"

namespace vandrel {

void revoke_remote_key(App& app, std::string key) {
  const std::string base = base_address(load_config(app).api_base);
  auto client = app.build_http_client(kRevokeTimeout);
  // Without a client nothing is sent or logged.
  if (!client) return;
  HttpResult result = (*client)->post_empty(base + std::string(kDisconnectPath),
                                            {{"authorization", "Bearer " + key}});
  const auto* response = std::get_if<HttpResponse>(&result);
  // Failures, refusals and successes all log alike; only the status differs.
  log_activity(app, "remote_key_revoked", base, {{"http_status", response ? response->status : 0}});
}

void on_device_disconnected(App& app) {
  if (std::optional<std::string> key = read_api_key(app)) {
    // The task captures `app` by reference, so `app` must outlive it.
    app.runtime().spawn([&app, key = std::move(*key)] { revoke_remote_key(app, key); });
  }
  (void)erase_api_key(app);
  if (auto daemon = app.try_state<DaemonHandle>()) (void)daemon->wake_tx.send(Wake{});
  log_activity(app, "device_disconnected", "logout");
  notify_user(app, kNoticeTitle, kDisconnectedBody);
  if (WebWindow* main = app.shell().window(kMainWindow)) (void)main->hide();
  reload_settings_window(app);
  show_onboarding_window(app);
}

}  // namespace vandrel
