// The settings page's activity list from a full 5 MiB uploads.log (a small command of ours that
// reads the file, checks all of it is UTF-8 and parses its last 50 lines) against
// `iconv -f UTF-8 -t UTF-8` of the same file (the whole-file check alone) and `tail -n 50`,
// all as whole processes reading from the page cache. Goal: at most 1.5 times iconv's time.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr size_t kFileSize = size_t(5) << 20;
constexpr int kRounds = 31;
constexpr double kGoal = 1.5;

// Lines as the program writes them: sorted keys, UTC times, Hebrew file names among them.
void make_log(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const char* events[] = {"uploaded", "duplicate", "retry", "failed", "watcher_started"};
  size_t written = 0;
  for (unsigned i = 0; written < kFileSize; ++i) {
    const std::string n = std::to_string(i);
    std::string line =
        "{\"attempt\":" + std::to_string(i % 5 + 1) + ",\"document_id\":\"doc-" + n +
        "\",\"event\":\"" + events[i % 5] + "\",\"path\":\"/home/dana/Vandrel-Inbox/חשבונית " + n +
        " ספק בע\\\"מ.pdf\",\"ts\":\"2026-12-16T10:" + std::to_string(10 + i % 50) + ":" +
        std::to_string(10 + i % 49) + "." + std::to_string(100 + i % 900) + "+00:00\"}\n";
    out << line;
    written += line.size();
  }
}

}  // namespace

int main() {
  using vandrel::bench::run_process;
  const auto log = vandrel::bench::bench_dir() / "uploads.log";
  make_log(log);
  const std::vector<std::string> ours = {vandrel::bench::command_path("activity_command"),
                                         log.string()};
  const std::vector<std::string> iconv = {"iconv", "-f", "UTF-8", "-t", "UTF-8", log.string()};
  const std::vector<std::string> tail = {"tail", "-n", "50", log.string()};

  // Warm the page cache, and make sure ours answers the 50 entries.
  const auto first = run_process(ours, true);
  if (!first.ok || first.output.find("doc-") == std::string::npos || !run_process(iconv).ok ||
      !run_process(tail).ok) {
    std::printf("a first run failed\n");
    return 1;
  }
  auto timed = [](const std::vector<std::string>& args) {
    const auto run = run_process(args);
    return run.ok ? run.seconds : -1.0;
  };
  vandrel::bench::Comparison against_iconv, against_tail;
  if (!vandrel::bench::compare(
          kRounds, [&] { return timed(ours); }, [&] { return timed(iconv); }, against_iconv) ||
      !vandrel::bench::compare(
          kRounds, [&] { return timed(ours); }, [&] { return timed(tail); }, against_tail)) {
    std::printf("a timed run failed\n");
    return 1;
  }
  const bool met = against_iconv.ratio() <= kGoal;
  std::printf(
      "Activity list of a %zu-byte log, medians of %d interleaved rounds, whole "
      "processes:\n",
      std::filesystem::file_size(log), kRounds);
  std::printf("  activity_command             %.2f ms\n", against_iconv.ours * 1e3);
  std::printf("  iconv -f UTF-8 -t UTF-8      %.2f ms\n", against_iconv.reference * 1e3);
  std::printf("  tail -n 50                   %.2f ms  (ours %.2f ms in its rounds)\n",
              against_tail.reference * 1e3, against_tail.ours * 1e3);
  std::printf("  ratio to iconv %.3f (goal at most %.2f) %s; ratio to tail %.2f\n",
              against_iconv.ratio(), kGoal, met ? "met" : "MISSED", against_tail.ratio());
  return met ? 0 : 1;
}
