#include "watcher/folder_watcher.h"

#include <memory>
#include <string>
#include <vector>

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

// Makes the watcher and watches every folder; none when that fails, which is logged.
std::unique_ptr<FileWatcher> watch_folders(const App& app, FileWatchService& watch_service,
                                           const UploadSender& upload_tx,
                                           const std::vector<std::string>& folders,
                                           const std::string& joined) {
  auto created = watch_service.create(
      kWatchDebounce, kWatchTick,
      [upload_tx](const WatchBatch& batch) { handle_watch_events(upload_tx, batch); });
  if (!created) {
    log_activity(app, "watcher_error", joined, {{"error", created.error()}});
    return nullptr;
  }
  std::unique_ptr<FileWatcher> watcher = std::move(created.value());
  for (const auto& folder : folders) {
    // Links are watched as deep as the scan follows them, so both see the same files.
    if (Status watched = watcher->watch(folder, kMaxScanDepth); !watched) {
      // One unusable folder stops the watching of all: the earlier watches end here.
      watcher.reset();
      log_activity(app, "watcher_error", joined,
                   {{"error", "watch " + folder + ": " + watched.error()}});
      return nullptr;
    }
  }
  return watcher;
}

// One cycle up to its wait: the watch to keep, or none when the task is to stay idle.
std::unique_ptr<FileWatcher> start_cycle(const App& app, FileWatchService& watch_service,
                                         const UploadSender& upload_tx) {
  const AppConfig config = load_config(app);
  if (config.watch_folders.empty()) return nullptr;
  // Only the key's presence matters here.
  if (!read_api_key(app)) return nullptr;

  // The watches come before the scan: a file written while the folders are listed is then seen
  // by the watch, the scan or both (twice costs one duplicate check), never by neither. Every
  // folder is scanned also when the watching failed.
  const std::string joined = join_folders(config.watch_folders);
  std::unique_ptr<FileWatcher> watcher =
      watch_folders(app, watch_service, upload_tx, config.watch_folders, joined);
  for (const auto& folder : config.watch_folders) scan_folder(folder, upload_tx, 0);
  if (watcher) log_activity(app, "watcher_started", joined);
  return watcher;
}

}  // namespace

void run_watcher(const App& app, FileWatchService& watch_service, UploadSender upload_tx,
                 Receiver<Wake> wake_rx) {
  for (;;) {
    std::unique_ptr<FileWatcher> watch = start_cycle(app, watch_service, upload_tx);
    // The current watch is dropped before the next cycle starts, and when the channel closes.
    if (!wake_rx.recv()) return;
  }
}

}  // namespace vandrel
