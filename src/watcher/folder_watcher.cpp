#include "watcher/folder_watcher.h"

#include <memory>
#include <string>

#include "activity/activity_log.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "watcher/folder_scan.h"
#include "watcher/watch_events.h"

namespace vandrel {

namespace {

std::string join_folders(const std::vector<std::string>& folders) {
  std::string joined;
  for (const auto& folder : folders) {
    if (!joined.empty()) joined += ", ";
    joined += folder;
  }
  return joined;
}

// One cycle up to its wait: the watch to keep, or none when the task is to stay idle.
std::unique_ptr<FileWatcher> start_cycle(const App& app, FileWatchService& watch_service,
                                         const Sender<std::filesystem::path>& upload_tx) {
  const AppConfig config = load_config(app);
  if (config.watch_folders.empty()) return nullptr;
  // Only the key's presence matters here.
  if (!read_api_key(app)) return nullptr;

  for (const auto& folder : config.watch_folders) scan_folder(folder, upload_tx, 0);

  const std::string joined = join_folders(config.watch_folders);
  auto created = watch_service.create(
      kWatchDebounce, kWatchTick,
      [upload_tx](const WatchBatch& batch) { handle_watch_events(upload_tx, batch); });
  if (!created) {
    log_activity(app, "watcher_error", joined, {{"error", created.error()}});
    return nullptr;
  }
  std::unique_ptr<FileWatcher> watcher = std::move(created.value());
  for (const auto& folder : config.watch_folders) {
    if (Status watched = watcher->watch(folder); !watched) {
      // One unusable folder stops the watching of all: the earlier watches end here.
      watcher.reset();
      log_activity(app, "watcher_error", joined,
                   {{"error", "watch " + folder + ": " + watched.error()}});
      return nullptr;
    }
  }
  log_activity(app, "watcher_started", joined);
  return watcher;
}

}  // namespace

void run_watcher(const App& app, FileWatchService& watch_service,
                 Sender<std::filesystem::path> upload_tx, Receiver<Wake> wake_rx) {
  for (;;) {
    std::unique_ptr<FileWatcher> watch = start_cycle(app, watch_service, upload_tx);
    // The current watch is dropped before the next cycle starts, and when the channel closes.
    if (!wake_rx.recv()) return;
  }
}

}  // namespace vandrel
