// A user's whole archive at once: 10,000 distinct small PDFs, made in a private folder, are moved
// as one folder into a watched inbox. The real upload worker, the folder watcher over inotify and
// the real upload path run on the real clock against the fake web service, which answers every
// upload as a created document with an id of its own and every follow-up request as a document
// not read yet, so that every document's follow-up runs all three of its waits (68 s).
//
// The service runs in a process of its own, so that only the program's threads, memory and CPU
// are counted: threads as /proc/self/task lists them, resident memory as /proc/self/statm gives
// it, both sampled every few milliseconds from just before the move until the last document is
// done and then until every follow-up has made its three requests; CPU from getrusage, without
// the sampling thread's own. Goals:
//  - the upload rate over the last 1,000 documents at least 0.67 of the rate over the first 1,000
//    (each window from the end of one document to the end of the document 1,000 later);
//  - the program's CPU per document under 5 ms, the upload itself included: over the last 1,000,
//    and over the whole batch with every follow-up's requests;
//  - at most 16 threads more than idle just before the move, during the batch and its follow-ups;
//  - resident memory at most 64 MB above its size just before the move, over the same time.
// Every document must end uploaded, recorded once in state.json with the id the service gave it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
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
#include "runtime/clock.h"
#include "runtime/process_end.h"
#include "runtime/runtime.h"
#include "state/upload_state.h"
#include "support/fake_notifier.h"
#include "support/fake_shell.h"
#include "support/memory_credentials.h"
#include "uploader/upload_worker.h"
#include "watcher/folder_watcher.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kDefaultDocuments = 10'000;
constexpr int kWindow = 1'000;
constexpr double kGoalRatio = 0.67;
constexpr double kGoalCpuMs = 5.0;
constexpr long kGoalExtraThreads = 16;
constexpr double kGoalGrowthMb = 64.0;
constexpr auto kBound = 3600s;
constexpr int kFollowUpRequests = 3;  // each document's, as the service answers
// The last follow-up asks 68 s after its upload; time to spare for a loaded machine.
constexpr auto kFollowUpBound = 180s;

// The service's side: answers until its standard input closes, printing the number of requests
// it has received for each byte it reads; at the end it prints how many uploads and follow-up
// requests it received and how many uploads arrived whole.
int run_service() {
  test::FakeService service;
  auto created = test::FakeAnswer::json(
                     200, {{"results", {{{"status", "created"}, {"documentId", "doc-{n}"}}}}})
                     .numbered("{n}");
  created.discard_body = true;
  service.set_default("/api/v1/documents", created);
  service.set_default("/api/v1/documents/*",
                      test::FakeAnswer::json(
                          200, {{"data", {{"totalAmount", nullptr}, {"status", "processing"}}}}));
  std::printf("%u\n", service.port());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
    std::printf("%zu\n", service.request_count());
    std::fflush(stdout);
  }
  size_t uploads = 0, whole = 0, follow_ups = 0;
  for (const auto& request : service.requests()) {
    if (request.path == "/api/v1/documents") {
      ++uploads;
      whole += request.body_complete;
    } else if (request.path.starts_with("/api/v1/documents/")) {
      ++follow_ups;
    }
  }
  std::printf("%zu %zu %zu\n", uploads, whole, follow_ups);
  std::fflush(stdout);
  end_process(0);  // its connection threads are not waited for
}

// The service process, started with pipes to its standard input and output.
class ServiceProcess {
 public:
  ServiceProcess() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string self = bench::command_path("archive_bench");
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--service"), nullptr};
    const bool spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
    if (!spawned) pid_ = -1;
    unsigned port = 0;
    if (pid_ > 0 && from_ && std::fscanf(from_, "%u", &port) == 1) port_ = port;
  }
  ~ServiceProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  unsigned port() const { return port_; }

  // The number of requests the service has received so far.
  size_t requests() {
    size_t count = 0;
    if (::write(to_, "?", 1) != 1 || std::fscanf(from_, "%zu", &count) != 1) return 0;
    return count;
  }

  struct Counts {
    size_t uploads = 0, whole = 0, follow_ups = 0;
  };
  // Ends the service and gives what it received.
  Counts finish() {
    Counts counts;
    ::close(to_);
    to_ = -1;
    if (std::fscanf(from_, "%zu %zu %zu", &counts.uploads, &counts.whole, &counts.follow_ups) != 3)
      counts = {};
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return counts;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  unsigned port_ = 0;
};

long thread_count() {
  long count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The CPU time of the program's threads: the process's, without the calling thread's (the
// sampling of this benchmark, which does nothing else meanwhile).
double program_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  timespec own{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime) - double(own.tv_sec) -
         double(own.tv_nsec) / 1e9;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Distinct small documents of about 6 KB each.
void write_documents(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::string filler;
  for (int line = 0; line < 80; ++line)
    filler += "BT /F1 11 Tf 72 " + std::to_string(720 - 8 * line) +
              " Td (archive line of an old scan) Tj ET\n";
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "scan-%05d.pdf", i);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << "%PDF-1.4\n% archive document " << i << "\n1 0 obj << /Length " << filler.size()
        << " >>\nstream\n"
        << filler << "endstream\nendobj\n%%EOF\n";
  }
}

// When the count of finished documents reached each value, with the CPU used by then.
struct Progress {
  Steady::time_point at;
  double cpu = 0;
};

int run_bench(int documents) {
  const double load_before = load_average();
  const auto dir = bench::bench_dir() / "archive";
  std::filesystem::remove_all(dir);
  const auto inbox = dir / "inbox";
  const auto archive = dir / "private" / "old-scans";
  std::filesystem::create_directories(inbox);
  write_documents(archive, documents);

  ServiceProcess service_process;
  if (service_process.port() == 0) {
    std::printf("the fake service did not start\n");
    return 1;
  }

  SystemClock clock;
  test::MemoryCredentials credentials;
  test::FakeNotifier notifier;
  test::FakeShell shell;
  Runtime runtime;
  App app(AppParts{.folders = {.roaming_data = dir / "roaming", .local_data = dir / "local"},
                   .credentials = credentials,
                   .notifier = notifier,
                   .shell = shell,
                   .clock = clock,
                   .runtime = runtime});
  AppConfig config = default_config();
  config.api_base = "http://127.0.0.1:" + std::to_string(service_process.port());
  config.watch_folders = {inbox.string()};
  if (!save_config(app, config) || !store_api_key(app, "vk_bench")) return 1;
  const auto status = std::make_shared<UploadStatus>();
  app.manage(status);

  InotifyWatchService watch_service(clock);
  auto [upload_tx, upload_rx] = make_upload_queue();
  auto [wake_tx, wake_rx] = make_channel<Wake>();
  auto uploads = std::make_shared<UploadReceiver>(std::move(upload_rx));
  auto wakes = std::make_shared<Receiver<Wake>>(std::move(wake_rx));
  runtime.spawn([&app, uploads, requeue = upload_tx] {
    run_upload_worker(app, std::move(*uploads), requeue);
  });
  runtime.spawn([&app, &watch_service, wakes, upload_tx = upload_tx] {
    run_watcher(app, watch_service, upload_tx, std::move(*wakes));
  });
  // The watcher's first cycle over the empty inbox ends, and the documents grow older than one
  // stability check, as the files of an old archive are.
  std::this_thread::sleep_for(3s);

  const long idle_threads = thread_count();
  const double idle_mb = resident_mb();
  long peak_threads = idle_threads;
  double peak_mb = idle_mb;
  std::vector<Progress> done(size_t(documents) + 1);
  const auto moved = Steady::now();
  done[0] = {moved, program_cpu_seconds()};
  std::filesystem::rename(archive, inbox / archive.filename());

  size_t reached = 0;
  while (reached < size_t(documents) && Steady::now() - moved < kBound) {
    std::this_thread::sleep_for(2ms);
    const size_t finished = status->uploaded_count.load() + status->failed_count.load();
    const auto now = Steady::now();
    const double cpu = program_cpu_seconds();
    for (; reached < std::min(finished, size_t(documents)); ++reached)
      done[reached + 1] = {now, cpu};
    peak_threads = std::max(peak_threads, thread_count());
    peak_mb = std::max(peak_mb, resident_mb());
  }
  if (reached < size_t(documents)) {
    std::printf("only %zu of %d documents were done within %lld s\n", reached, documents,
                static_cast<long long>(kBound.count()));
    return 1;
  }
  const long batch_threads = peak_threads;
  const double batch_mb = peak_mb;

  // Then every document's follow-up, to its end.
  const size_t all_requests = size_t(documents) * (1 + kFollowUpRequests);
  size_t requests = 0;
  const auto batch_done = Steady::now();
  while ((requests = service_process.requests()) < all_requests &&
         Steady::now() - batch_done < kFollowUpBound) {
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(2ms);
      peak_threads = std::max(peak_threads, thread_count());
      peak_mb = std::max(peak_mb, resident_mb());
    }
  }
  const auto follow_ups_done = Steady::now();
  const double follow_ups_cpu = program_cpu_seconds();
  const double load_after = load_average();

  // Every document once, uploaded, with its own id.
  const UploadState records = load_state(app);
  std::set<std::string> ids;
  size_t uploaded = 0;
  for (const auto& [key, record] : records.files) {
    if (record.status == "uploaded") ++uploaded;
    if (record.document_id) ids.insert(*record.document_id);
  }
  const auto counts = service_process.finish();
  const bool complete = status->failed_count.load() == 0 &&
                        records.files.size() == size_t(documents) &&
                        uploaded == size_t(documents) && ids.size() == size_t(documents) &&
                        counts.uploads == size_t(documents) && counts.whole == size_t(documents);

  const auto seconds = [](Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const size_t window = size_t(std::min(kWindow, documents / 4));
  const size_t last = size_t(documents);
  const double first_rate = double(window) / seconds(done[1].at, done[1 + window].at);
  const double last_rate = double(window) / seconds(done[last - window].at, done[last].at);
  const double ratio = last_rate / first_rate;
  const double cpu_ms = 1000 * (done[last].cpu - done[0].cpu) / double(documents);
  const double whole_cpu_ms = 1000 * (follow_ups_cpu - done[0].cpu) / double(documents);
  const double first_cpu_ms = 1000 * (done[1 + window].cpu - done[1].cpu) / double(window);
  const double last_cpu_ms = 1000 * (done[last].cpu - done[last - window].cpu) / double(window);
  const long extra_threads = peak_threads - idle_threads;
  const double growth_mb = peak_mb - idle_mb;

  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const bool ratio_met = ratio >= kGoalRatio;
  const bool follow_ups_met = requests >= all_requests;
  const bool cpu_met = last_cpu_ms < kGoalCpuMs && whole_cpu_ms < kGoalCpuMs && follow_ups_met;
  const bool threads_met = extra_threads <= kGoalExtraThreads;
  const bool memory_met = growth_mb <= kGoalGrowthMb;

  std::printf("%d documents moved into the inbox at once (load average %.2f before, %.2f after)\n",
              documents, load_before, load_after);
  std::printf(
      "  all done in %.1f s; the follow-ups' %zu requests (goal %zu) done %.1f s after the move\n",
      seconds(moved, done[last].at), counts.follow_ups, size_t(documents) * kFollowUpRequests,
      seconds(moved, follow_ups_done));
  std::printf("  rate per %zu documents:", window);
  for (size_t from = 1; from + window <= last; from += window)
    std::printf(" %.0f", double(window) / seconds(done[from].at, done[from + window].at));
  std::printf(" /s\n");
  std::printf(
      "  rate over the first %zu %.1f/s, over the last %zu %.1f/s, ratio %.2f (goal >= %.2f) %s\n",
      window, first_rate, window, last_rate, ratio, kGoalRatio, verdict(ratio_met));
  std::printf(
      "  CPU per document over the batch %.2f ms: first %zu %.2f ms, last %zu %.2f ms; with its"
      " follow-up %.2f ms (goal < %.0f ms) %s\n",
      cpu_ms, window, first_cpu_ms, window, last_cpu_ms, whole_cpu_ms, kGoalCpuMs,
      verdict(cpu_met));
  std::printf(
      "  threads idle %ld, peak %ld in the batch, %ld with the follow-ups: %ld more (goal <= %ld)"
      " %s\n",
      idle_threads, batch_threads, peak_threads, extra_threads, kGoalExtraThreads,
      verdict(threads_met));
  std::printf(
      "  resident %.1f MB idle, peak %.1f MB in the batch, %.1f MB with the follow-ups: %.1f MB"
      " more (goal <= %.0f MB) %s\n",
      idle_mb, batch_mb, peak_mb, growth_mb, kGoalGrowthMb, verdict(memory_met));
  std::printf("  every document uploaded and recorded once with its own id: %s\n",
              complete ? "yes" : "NO");
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::remove(bench::bench_dir(), ignored);  // when it was made here and is empty
  // The tasks never end; neither does the process wait for them.
  end_process(ratio_met && cpu_met && threads_met && memory_met && complete ? 0 : 1);
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--service") return vandrel::run_service();
  // A smaller batch when one is asked for, for a quick look.
  const int documents = argc == 2 ? std::atoi(argv[1]) : vandrel::kDefaultDocuments;
  if (documents < 8) {
    std::fprintf(stderr, "usage: archive_bench [documents, at least 8]\n");
    return 2;
  }
  return vandrel::run_bench(documents);
}
