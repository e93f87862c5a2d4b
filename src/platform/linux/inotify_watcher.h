#pragma once

// The file-system watching service on Linux inotify.
//
// Each watcher owns one inotify instance and two threads: a reader that turns the kernel's
// notifications into events, and a debounce thread that delivers them. Folders are watched
// recursively, and a sub-folder made later is watched first and listed right after, so files
// written into it before its watch existed are reported as created. When the kernel's event
// queue overflows, an error batch is delivered and every tree is walked again: missing watches
// are added and every file found is reported with kind kUnspecified, so no file is missed.
// Links to folders inside a tree are followed within the link depth of the watch; a watched
// path that is a link is followed. A folder met again through a link is not listed again.

#include "platform/file_watcher.h"
#include "runtime/clock.h"

namespace vandrel {

class InotifyWatchService final : public FileWatchService {
 public:
  // Times of the debouncing are taken from `clock`.
  explicit InotifyWatchService(Clock& clock) : clock_(clock) {}

  Result<std::unique_ptr<FileWatcher>> create(Clock::Duration timeout, Clock::Duration tick,
                                              WatchHandler handler) override;

 private:
  Clock& clock_;
};

}  // namespace vandrel
