// The inotify watcher: recursive watches on 10,000 folders in place in under 1 s (beside
// `find -type d` over the same tree), no measurable CPU while idle for 10 s, and 100 files
// written at once each queued 2.0 to 2.6 s after its last write at the real settings.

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

void make_tree(const fs::path& root) {
  if (fs::exists(root / ".complete")) return;
  fs::remove_all(root);
  for (int g = 0; g < kGroups; ++g)
    for (int f = 0; f < kFoldersPerGroup; ++f)
      fs::create_directories(root / ("group" + std::to_string(g)) / ("folder" + std::to_string(f)));
  std::ofstream(root / ".complete") << "";
}

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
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
  fs::remove_all(inbox);
  fs::create_directories(inbox);

  vandrel::SystemClock clock;
  vandrel::InotifyWatchService service(clock);
  auto [upload_tx, upload_rx] = vandrel::make_channel<fs::path>();
  auto created = service.create(vandrel::kWatchDebounce, vandrel::kWatchTick,
                                [tx = upload_tx](const vandrel::WatchBatch& batch) {
                                  vandrel::handle_watch_events(tx, batch);
                                });
  if (!created) {
    std::printf("cannot make a watcher: %s\n", created.error().c_str());
    return 1;
  }
  auto& watcher = *created.value();

  // Set-up of the recursive watches.
  const std::string find = "find '" + root.string() + "' -type d > /dev/null";
  if (std::system(find.c_str()) != 0) std::printf("find failed\n");  // warm the caches
  auto start = Steady::now();
  const vandrel::Status watched = watcher.watch(root, vandrel::kMaxScanDepth);
  const double setup_ms = ms_since(start);
  start = Steady::now();
  if (std::system(find.c_str()) != 0) std::printf("find failed\n");
  const double find_ms = ms_since(start);
  if (!watched) {
    std::printf("watch failed: %s\n", watched.error().c_str());
    return 1;
  }
  std::printf("watch set-up: %.1f ms for %d folders (goal under 1000 ms) %s\n", setup_ms,
              kGroups * kFoldersPerGroup + kGroups + 1, setup_ms < 1000 ? "met" : "MISSED");
  std::printf("find -type d: %.1f ms, ratio %.2f\n", find_ms, setup_ms / find_ms);
  met = met && setup_ms < 1000;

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
  fs::path path;
  while (delays.size() < kLatencyFiles) {
    if (upload_rx.recv_until(clock, clock.now() + 30s, path) !=
        vandrel::Receiver<fs::path>::WaitResult::kValue) {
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
