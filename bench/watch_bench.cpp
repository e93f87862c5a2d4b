// The inotify watcher: recursive watches on 10,000 folders in place in under 1 s, by a small
// command of ours beside `find -type d` over the same tree (both whole processes, interleaved
// rounds), no measurable CPU while idle for 10 s, and 100 files written at once each queued 2.0
// to 2.6 s after its last write at the real settings.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/upload_queue.h"
#include "bench_support.h"
#include "platform/linux/inotify_watcher.h"
#include "runtime/channel.h"
#include "watcher/folder_scan.h"
#include "watcher/folder_watcher.h"
#include "watcher/watch_events.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kGroups = 100, kFoldersPerGroup = 100, kLatencyFiles = 100;

constexpr int kFolders = kGroups * kFoldersPerGroup + kGroups + 1;
constexpr int kRounds = 5;

void make_tree(const fs::path& root) {
  for (int g = 0; g < kGroups; ++g)
    for (int f = 0; f < kFoldersPerGroup; ++f)
      fs::create_directories(root / ("group" + std::to_string(g)) / ("folder" + std::to_string(f)));
}

size_t lines_of(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The set-up of the recursive watches, against find listing the same folders.
bool setup(const fs::path& root) {
  using vandrel::bench::run_process;
  const std::vector<std::string> ours = {vandrel::bench::command_path("watch_command"),
                                         root.string()};
  const std::vector<std::string> find = {"find", root.string(), "-type", "d"};
  // find's result is checked once with its output kept, which also warms the caches.
  const auto checked = run_process(find, true);
  if (!checked.ok || lines_of(checked.output) != size_t{kFolders}) {
    std::printf("find failed or listed %zu folders instead of %d\n", lines_of(checked.output),
                kFolders);
    return false;
  }
  auto timed = [](const std::vector<std::string>& args) {
    const auto run = run_process(args);
    return run.ok ? run.seconds : -1.0;
  };
  vandrel::bench::Comparison result;
  if (!vandrel::bench::compare(
          kRounds, [&] { return timed(ours); }, [&] { return timed(find); }, result)) {
    std::printf("a timed run failed\n");
    return false;
  }
  const bool met = result.ours < 1.0;
  std::printf("watch set-up of %d folders, medians of %d interleaved rounds, whole processes:\n",
              kFolders, kRounds);
  std::printf("  watch_command  %.1f ms (goal under 1000 ms) %s\n", 1000 * result.ours,
              met ? "met" : "MISSED");
  std::printf("  find -type d   %.1f ms\n", 1000 * result.reference);
  std::printf("  ratio to find %.2f\n", result.ratio());
  return met;
}

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return (us(usage.ru_utime) + us(usage.ru_stime)) / 1000.0;
}

// Exact CPU time of every thread but the calling one (the watcher's), from the scheduler.
double other_threads_cpu_ms() {
  const std::string self = std::to_string(gettid());
  double total_ns = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    in >> ns;
    total_ns += ns;
  }
  return total_ns / 1e6;
}

long max_user_watches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long limit = 0;
  in >> limit;
  return limit;
}

}  // namespace

int main() {
  bool met = true;
  const long limit = max_user_watches();
  std::printf("fs.inotify.max_user_watches: %ld\n", limit);
  if (limit < kGroups * kFoldersPerGroup + kGroups + 100) {
    std::printf("the watch limit is too low for the tree; raise it with sysctl as root\n");
    return 1;
  }
  const fs::path root = vandrel::bench::bench_dir() / "watch-tree";
  make_tree(root);
  const fs::path inbox = vandrel::bench::bench_dir() / "latency-inbox";
  fs::create_directories(inbox);
  met = setup(root) && met;

  vandrel::SystemClock clock;
  vandrel::InotifyWatchService service(clock);
  auto [upload_tx, upload_rx] = vandrel::make_upload_queue();
  auto created = service.create(vandrel::kWatchDebounce, vandrel::kWatchTick,
                                [tx = upload_tx](const vandrel::WatchBatch& batch) {
                                  vandrel::handle_watch_events(tx, batch);
                                });
  if (!created) {
    std::printf("cannot make a watcher: %s\n", created.error().c_str());
    return 1;
  }
  auto& watcher = *created.value();

  if (const vandrel::Status watched = watcher.watch(root, vandrel::kMaxScanDepth); !watched) {
    std::printf("watch failed: %s\n", watched.error().c_str());
    return 1;
  }

  // CPU while the watcher is idle: its threads exactly, and the process as getrusage tells it
  // (whose user and system times are scaled from tick samples and may still be catching up on
  // the set-up just before).
  const double threads_before = other_threads_cpu_ms();
  const double process_before = cpu_ms();
  std::this_thread::sleep_for(10s);
  const double idle_threads = other_threads_cpu_ms() - threads_before;
  const double idle_process = cpu_ms() - process_before;
  std::printf(
      "idle CPU over 10 s: watcher threads %.3f ms (goal under 1 ms) %s; process "
      "(getrusage) %.3f ms, %.4f%% of the wall time\n",
      idle_threads, idle_threads < 1.0 ? "met" : "MISSED", idle_process, idle_process / 100.0);
  met = met && idle_threads < 1.0;

  // Latency at the real settings.
  if (!watcher.watch(inbox, vandrel::kMaxScanDepth)) return 1;
  std::map<fs::path, Steady::time_point> last_write;
  for (int i = 0; i < kLatencyFiles; ++i) {
    const fs::path path = inbox / ("doc" + std::to_string(i) + ".pdf");
    std::ofstream out(path, std::ios::binary);
    out << "%PDF-1.7 " << i << std::flush;
    last_write[path] = Steady::now();
  }
  std::vector<double> delays;
  std::string path;
  while (delays.size() < kLatencyFiles) {
    if (upload_rx.recv_until(clock, clock.now() + 30s, path) !=
        vandrel::UploadReceiver::WaitResult::kValue) {
      std::printf("only %zu of %d files were queued\n", delays.size(), kLatencyFiles);
      return 1;
    }
    const auto now = Steady::now();
    if (auto it = last_write.find(path); it != last_write.end())
      delays.push_back(std::chrono::duration<double>(now - it->second).count());
  }
  std::sort(delays.begin(), delays.end());
  const bool in_window = delays.front() >= 2.0 && delays.back() <= 2.6;
  std::printf(
      "latency of %d files written at once: min %.3f s, median %.3f s, max %.3f s "
      "(goal 2.0 to 2.6 s) %s\n",
      kLatencyFiles, delays.front(), delays[delays.size() / 2], delays.back(),
      in_window ? "met" : "MISSED");
  met = met && in_window;
  return met ? 0 : 1;
}
