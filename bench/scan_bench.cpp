// The folder scan over 100,000 files in 1,000 folders, a tenth of them documents, against
// `find DIR -type f` over the same tree, both as whole processes. Goal: at most 1.3 times find's
// time.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGroups = 10, kFoldersPerGroup = 100, kFilesPerFolder = 100, kDocsPerFolder = 10;
constexpr int kFiles = kGroups * kFoldersPerGroup * kFilesPerFolder;
constexpr int kDocuments = kGroups * kFoldersPerGroup * kDocsPerFolder;
constexpr int kRounds = 11;
constexpr double kGoal = 1.3;

void make_tree(const fs::path& root) {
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
}

size_t lines_of(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

int main() {
  using vandrel::bench::run_process;
  const fs::path root = vandrel::bench::bench_dir() / "scan-tree";
  make_tree(root);
  // The tree (and what earlier benchmarks wrote) goes to the disk now, not under the timed rounds.
  ::sync();
  const std::vector<std::string> ours = {vandrel::bench::command_path("scan_command"),
                                         root.string()};
  const std::vector<std::string> find = {"find", root.string(), "-type", "f"};

  // Each side's result, checked once with its output kept (this also warms the caches); the
  // timed runs send it to /dev/null.
  const auto checked_ours = run_process(ours, true);
  const auto checked_find = run_process(find, true);
  if (!checked_ours.ok || std::atoi(checked_ours.output.c_str()) != kDocuments) {
    std::printf("scan_command failed or queued %s documents instead of %d\n",
                checked_ours.output.c_str(), kDocuments);
    return 1;
  }
  if (!checked_find.ok || lines_of(checked_find.output) != size_t{kFiles}) {
    std::printf("find failed or listed %zu files instead of %d\n", lines_of(checked_find.output),
                kFiles);
    return 1;
  }

  auto timed = [](const std::vector<std::string>& args) {
    const auto run = run_process(args);
    return run.ok ? run.seconds : -1.0;
  };
  vandrel::bench::Comparison result;
  if (!vandrel::bench::compare(
          kRounds, [&] { return timed(ours); }, [&] { return timed(find); }, result)) {
    std::printf("a timed run failed\n");
    return 1;
  }
  const bool met = result.ratio() <= kGoal;
  std::printf(
      "scan of %d files in %d folders (%d documents queued), medians of %d interleaved "
      "rounds, whole processes:\n",
      kFiles, kGroups * kFoldersPerGroup, kDocuments, kRounds);
  std::printf("  scan_command  %.1f ms\n", 1000 * result.ours);
  std::printf("  find -type f  %.1f ms\n", 1000 * result.reference);
  std::printf("  ratio to find %.2f (goal at most %.2f) %s\n", result.ratio(), kGoal,
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
