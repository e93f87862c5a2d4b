// The folder scan over 100,000 files in 1,000 folders, a tenth of them documents, against
// `find DIR -type f` over the same tree. Goal: at most twice find's time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtime/channel.h"
#include "watcher/folder_scan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 10, kFoldersPerGroup = 100, kFilesPerFolder = 100, kDocsPerFolder = 10;

// Made once and kept for later runs; the marker is written last.
void make_tree(const fs::path& root) {
  if (fs::exists(root / ".complete")) return;
  fs::remove_all(root);
  for (int g = 0; g < kGroups; ++g)
    for (int f = 0; f < kFoldersPerGroup; ++f) {
      const fs::path folder = root / ("group" + std::to_string(g)) / ("folder" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const std::string name = i < kDocsPerFolder ? "scan" + std::to_string(i) + ".pdf"
                                                    : "note" + std::to_string(i) + ".txt";
        std::ofstream(folder / name) << "x";
      }
    }
  std::ofstream(root / ".complete") << "";
}

}  // namespace

int main() {
  const fs::path root = vandrel::bench::bench_dir() / "scan-tree";
  make_tree(root);

  size_t queued = 0;
  auto scan = [&] {
    auto [tx, rx] = vandrel::make_channel<fs::path>();
    vandrel::scan_folder(root, tx, 0);
    queued = 0;
    while (rx.try_recv()) ++queued;
  };
  const std::string find = "find '" + root.string() + "' -type f > /dev/null";
  auto run_find = [&] {
    if (std::system(find.c_str()) != 0) std::fprintf(stderr, "find failed\n");
  };
  scan();  // warm the caches for both
  run_find();

  const double scan_ms = 1000 * vandrel::bench::best_seconds(scan, 7);
  const double find_ms = 1000 * vandrel::bench::best_seconds(run_find, 7);
  const double ratio = scan_ms / find_ms;
  std::printf("scan_folder: %.1f ms for %d files in %d folders, %zu queued (best of 7)\n", scan_ms,
              kGroups * kFoldersPerGroup * kFilesPerFolder, kGroups * kFoldersPerGroup, queued);
  std::printf("find -type f: %.1f ms (best of 7)\n", find_ms);
  std::printf("ratio: %.2f (goal at most 2.00) %s\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
  const bool right_count = queued == size_t{kGroups * kFoldersPerGroup * kDocsPerFolder};
  if (!right_count) std::printf("wrong number of documents queued\n");
  return ratio <= 2.0 && right_count ? 0 : 1;
}
