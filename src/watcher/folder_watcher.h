#pragma once

// The folder watcher: the long-lived task that keeps the upload queue fed from the folders of
// the settings.

#include <chrono>
#include <filesystem>

#include "app/upload_queue.h"
#include "platform/file_watcher.h"
#include "runtime/channel.h"

namespace vandrel {

class App;

// How long a path must stay quiet before its events are handled, and how often that is tested.
inline constexpr std::chrono::milliseconds kWatchDebounce{2000};
inline constexpr std::chrono::milliseconds kWatchTick{500};

// Runs cycles until the wake channel closes. Each cycle reads the settings and the API key; with
// folders set and a key stored it watches every folder through `watch_service` and then scans
// them all (also when the watching failed), writing `watcher_started` or, when the watching
// failed, `watcher_error`. Every wake message drops the current watch and starts a new cycle.
// Blocks its thread for its whole life.
void run_watcher(const App& app, FileWatchService& watch_service, UploadSender upload_tx,
                 Receiver<Wake> wake_rx);

}  // namespace vandrel
