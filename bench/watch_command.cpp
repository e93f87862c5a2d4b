// A small command for the watch benchmark: puts the recursive watches of one folder in place as
// the folder watcher does, then ends (which ends them).

#include <cstdio>

#include "platform/linux/inotify_watcher.h"
#include "watcher/folder_scan.h"
#include "watcher/folder_watcher.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: watch_command FOLDER\n");
    return 2;
  }
  vandrel::SystemClock clock;
  vandrel::InotifyWatchService service(clock);
  auto created = service.create(vandrel::kWatchDebounce, vandrel::kWatchTick,
                                [](const vandrel::WatchBatch&) {});
  if (!created) {
    std::fprintf(stderr, "watch_command: %s\n", created.error().c_str());
    return 1;
  }
  if (const auto watched = created.value()->watch(argv[1], vandrel::kMaxScanDepth); !watched) {
    std::fprintf(stderr, "watch_command: %s\n", watched.error().c_str());
    return 1;
  }
  return 0;
}
