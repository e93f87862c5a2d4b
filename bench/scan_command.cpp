// A small command for the scan benchmark: scans one folder as the watcher does and prints how
// many paths were queued.

#include <cstdio>

#include "app/upload_queue.h"
#include "runtime/channel.h"
#include "watcher/folder_scan.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_command FOLDER\n");
    return 2;
  }
  auto [tx, rx] = vandrel::make_upload_queue();
  vandrel::scan_folder(argv[1], tx, 0);
  size_t queued = 0;
  while (rx.try_recv()) ++queued;
  std::printf("%zu\n", queued);
  return 0;
}
