#pragma once

// Disconnecting this computer from the account: the key is revoked on the service and erased
// here, the uploads stop and onboarding comes back.

#include <chrono>
#include <string>

namespace vandrel {

class App;

inline constexpr std::chrono::seconds kRevokeTimeout{15};
inline constexpr const char* kDisconnectedBody = "המחשב נותק מהחשבון — ההעלאות הופסקו";

// Asks the service once to revoke `key` and logs "remote_key_revoked" with the answer's status,
// 0 when no answer came (never the key). Blocks up to 15 s; run it as a task, keeping no handle.
void revoke_remote_key(App& app, std::string key);

// The web application signed the main window out: revoke (in a task of its own) and erase the
// stored key, wake the folder watcher, log, notify, hide the main window, reload an open settings
// window and show onboarding.
// Every step happens whatever the earlier ones gave. Main thread only.
void on_device_disconnected(App& app);

}  // namespace vandrel
