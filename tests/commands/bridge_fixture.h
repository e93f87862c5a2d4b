#pragma once

// The command tests' world: an application over the test session's real Secret Service, the
// dispatcher registered with the fake shell, and a DaemonHandle whose channels the test reads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/shared_state.h"
#include "commands/commands.h"
#include "credentials/api_key_store.h"
#include "platform/linux/secret_service.h"
#include "support/test_app.h"

namespace vandrel::test {

struct Bridge {
  explicit Bridge(bool with_daemon = true) {
    (void)erase_api_key(app);
    if (with_daemon) register_daemon();
    t.shell.set_command_handler(
        [this](BridgeRequest& request) { return dispatch_command(app, request); });
  }
  ~Bridge() {
    // Tasks the commands started (revocations, pairings) end before the key goes.
    t.app().runtime().join_all();
    (void)erase_api_key(app);
  }

  void register_daemon() {
    auto [wake_tx, wake_receiver] = make_channel<Wake>();
    auto [upload_tx, upload_receiver] = make_upload_queue();
    wake_rx = std::move(wake_receiver);
    upload_rx = std::move(upload_receiver);
    app.manage(
        std::make_shared<DaemonHandle>(DaemonHandle{.wake_tx = wake_tx, .upload_tx = upload_tx}));
  }

  BridgeAnswer call(const std::string& command, std::string args = "{}", bool raw = false,
                    const std::string& window = "settings") {
    auto answer = t.shell.invoke(command, std::move(args), window, raw);
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return answer.get();
  }

  // Wake messages sent since the last look.
  int wakes() {
    int count = 0;
    while (wake_rx.try_recv()) ++count;
    return count;
  }

  TestApp t;
  SecretServiceCredentials keyring;
  std::unique_ptr<App> handle = t.make_app(keyring);
  App& app = *handle;
  Receiver<Wake> wake_rx;
  UploadReceiver upload_rx;
};

inline BridgeAnswer resolved(std::string json) {
  return {.resolved = true, .json = std::move(json)};
}
inline BridgeAnswer rejected(std::string json) {
  return {.resolved = false, .json = std::move(json)};
}

inline bool operator==(const BridgeAnswer& a, const BridgeAnswer& b) {
  return a.resolved == b.resolved && a.json == b.json;
}

inline void PrintTo(const BridgeAnswer& answer, std::ostream* out) {
  *out << (answer.resolved ? "resolved " : "rejected ") << answer.json;
}

}  // namespace vandrel::test
