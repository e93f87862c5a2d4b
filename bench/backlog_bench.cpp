// A start with a backlog: the upload worker and the folder watcher on a folder of 2,000
// documents that the upload records hold as uploaded, plus one new document, against the fake
// web service. Measured: the time from the start of both tasks until the new document is
// uploaded, with the stability shortcut (a file unchanged for longer than one check is not
// waited for) and without it, in the same run. Goal: under 5 s with the shortcut.
//
// Each round runs in a process of its own (this program with --round), with fresh records;
// rounds of the two kinds are interleaved and their medians reported with the ratio. The new
// document sits in a second watched folder, which the watcher scans after the first, so it is
// queued behind every old one: the worst place for it.
//
// Without the shortcut each file waits 1.5 s, 50 minutes for the backlog, so rounds run on a
// clock that does not sleep but counts each wait as time passed: a round's time is the real
// time it took plus the waits it asked for. Both kinds of round use that clock and the same
// program; the round without the shortcut is told by its clock that it is still the moment
// before the documents were written, so every document looks just changed and is waited for.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/shared_state.h"
#include "app/upload_queue.h"
#include "bench_support.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "fake_service/fake_service.h"
#include "platform/linux/inotify_watcher.h"
#include "runtime/channel.h"
#include "runtime/process_end.h"
#include "runtime/runtime.h"
#include "state/upload_state.h"
#include "support/fake_notifier.h"
#include "support/fake_shell.h"
#include "support/memory_credentials.h"
#include "uploader/file_digest.h"
#include "uploader/upload_worker.h"
#include "util/utc_time.h"
#include "watcher/folder_watcher.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

constexpr int kOldDocuments = 2000;
constexpr size_t kDocumentSize = 100 * 1024;
constexpr int kRounds = 3;
constexpr double kGoalSeconds = 5.0;

// Real time plus every wait asked for, which passes at once. The UTC time stands still at a
// given moment when one is given.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(std::optional<UtcTime> fixed_utc) : fixed_utc_(fixed_utc) {}

  TimePoint now() override { return std::chrono::steady_clock::now() + waited(); }
  UtcTime utc_now() override {
    if (fixed_utc_) return *fixed_utc_;
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(waited());
  }
  void sleep_for(Duration duration) override {
    std::lock_guard lock(mutex_);
    if (duration > Duration::zero()) waited_ += duration;
  }
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline, const std::function<bool()>& ready) override {
    return cv.wait_until(lock, deadline - waited(), ready);
  }

 private:
  Duration waited() {
    std::lock_guard lock(mutex_);
    return waited_;
  }

  const std::optional<UtcTime> fixed_utc_;
  std::mutex mutex_;
  Duration waited_{};
};

std::filesystem::path old_folder(const std::filesystem::path& dir) { return dir / "inbox"; }
std::filesystem::path new_folder(const std::filesystem::path& dir) { return dir / "inbox-new"; }

void write_document(const std::filesystem::path& path, const std::string& id) {
  std::string content = "%PDF-1.7 " + id + "\n";
  content.resize(kDocumentSize, 'x');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// One round, in this process: prints its seconds, or nothing when it failed.
int run_round(const std::filesystem::path& dir, bool shortcut, Clock::UtcTime before_documents) {
  test::FakeService service;
  const auto round_dir = dir / ("round-" + std::to_string(::getpid()));
  KnownFolders folders{.roaming_data = round_dir / "roaming", .local_data = round_dir / "local"};
  CountingClock clock(shortcut ? std::nullopt : std::optional(before_documents));
  test::MemoryCredentials credentials;
  test::FakeNotifier notifier;
  test::FakeShell shell;
  Runtime runtime;
  App app(AppParts{.folders = folders,
                   .credentials = credentials,
                   .notifier = notifier,
                   .shell = shell,
                   .clock = clock,
                   .runtime = runtime});

  AppConfig config = default_config();
  config.api_base = service.base_url();
  config.watch_folders = {old_folder(dir).string(), new_folder(dir).string()};
  if (!save_config(app, config) || !store_api_key(app, "vk_bench")) return 1;
  UploadState records;
  for (const auto& entry : std::filesystem::directory_iterator(old_folder(dir))) {
    const auto digest = hash_file(entry.path());
    if (!digest) return 1;
    records.files[digest->sha256] =
        FileRecord{entry.path().string(), "uploaded", "doc-old", utc_time_text(clock.utc_now())};
  }
  if (!save_state(app, records)) return 1;
  app.manage(std::make_shared<UploadStatus>());

  InotifyWatchService watch_service(clock);
  auto [upload_tx, upload_rx] = make_upload_queue();
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto uploads = std::make_shared<UploadReceiver>(std::move(upload_rx));
  auto wakes = std::make_shared<Receiver<Wake>>(std::move(wake_rx));

  const auto start = clock.now();
  runtime.spawn([&app, uploads, requeue = upload_tx] {
    run_upload_worker(app, std::move(*uploads), requeue);
  });
  runtime.spawn([&app, &watch_service, wakes, upload_tx = upload_tx] {
    run_watcher(app, watch_service, upload_tx, std::move(*wakes));
  });
  if (!service.wait_for_requests(1, 3600s)) return 1;
  const double seconds = std::chrono::duration<double>(clock.now() - start).count();
  const auto sent = service.requests_to("/api/v1/documents");
  if (sent.size() != 1 || sent[0].body.find("filename=\"new.pdf\"") == std::string::npos ||
      !sent[0].body_complete)
    return 1;
  std::printf("%.3f\n", seconds);
  std::error_code ignored;
  std::filesystem::remove_all(round_dir, ignored);
  // The tasks never end; neither does the process wait for them.
  end_process(0);
}

double round_seconds(const std::filesystem::path& dir, bool shortcut,
                     Clock::UtcTime before_documents) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(before_documents.time_since_epoch())
          .count();
  const auto run =
      bench::run_process({bench::command_path("backlog_bench"), "--round",
                          shortcut ? "with" : "without", dir.string(), std::to_string(since_epoch)},
                         /*keep_output=*/true);
  if (!run.ok || run.output.empty()) return -1;
  return std::atof(run.output.c_str());
}

int run_bench() {
  const auto dir = bench::bench_dir() / "backlog";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(old_folder(dir));
  std::filesystem::create_directories(new_folder(dir));
  // Before the documents exist: a clock fixed here sees every one of them as just changed.
  const auto before_documents = std::chrono::system_clock::now() - 1s;
  for (int i = 0; i < kOldDocuments; ++i)
    write_document(old_folder(dir) / ("old-" + std::to_string(i) + ".pdf"), std::to_string(i));
  write_document(new_folder(dir) / "new.pdf", "new");
  // Documents older than one check, as at a start.
  std::this_thread::sleep_for(2s);

  bench::Comparison times;
  if (!bench::compare(
          kRounds, [&] { return round_seconds(dir, true, before_documents); },
          [&] { return round_seconds(dir, false, before_documents); }, times)) {
    std::printf("a round failed\n");
    return 1;
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "backlog of %d uploaded documents, time until one new document is uploaded, median of %d:"
      " with the shortcut %.2f s, without %.1f s, ratio %.4f (goal: with under %.1f s) %s\n",
      kOldDocuments, kRounds, times.ours, times.reference, times.ratio(), kGoalSeconds,
      times.ours < kGoalSeconds ? "met" : "MISSED");
  return times.ours < kGoalSeconds ? 0 : 1;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  using namespace vandrel;
  if (argc == 5 && std::string(argv[1]) == "--round") {
    const Clock::UtcTime before{std::chrono::duration_cast<Clock::UtcTime::duration>(
        std::chrono::nanoseconds(std::atoll(argv[4])))};
    return run_round(argv[3], std::string(argv[2]) == "with", before);
  }
  return run_bench();
}
