#pragma once

// The upload worker: the one consumer of the upload queue. It hands each path to process_file,
// keeps the tray status, holds off a path that failed less than 60 s ago (keeping its last
// event, once, for when the hold-off ends), and defers paths that could not reach the service
// until a health check, every 60 s, finds it again.

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/upload_queue.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "state/upload_state_cache.h"

namespace vandrel {

class App;
class HttpClient;

inline constexpr std::chrono::seconds kFailureHoldOff{60};
inline constexpr std::chrono::seconds kWorkerTick{60};

struct UploadWorkerTimeouts {
  std::chrono::milliseconds request{std::chrono::seconds{300}};     // every upload exchange
  std::chrono::milliseconds health_check{std::chrono::seconds{5}};  // each health check
};

class UploadWorker {
 public:
  enum class Event { kPath, kTick, kClosed };

  // Builds the client shared by all uploads and health checks, then prunes the upload records.
  // Throws FatalError ("http client: ...") when the client cannot be built.
  UploadWorker(App& app, UploadReceiver queue, UploadSender requeue,
               UploadWorkerTimeouts timeouts = {});
  ~UploadWorker();
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // Waits for a path from the queue or the due tick, whichever comes first (a fair coin when
  // both are ready), and handles it. kClosed once the queue has no sender left.
  Event step();

 private:
  void handle_path(const std::filesystem::path& path);
  void handle_tick();
  bool service_is_up();
  // When the first hold-off of a held path ends; the far future when none is held.
  Clock::TimePoint next_release() const;
  // Queues the held paths whose hold-off has ended, in the order in which the hold-offs end.
  void release_held(Clock::TimePoint now);

  App& app_;
  UploadReceiver queue_;
  UploadSender requeue_;
  UploadWorkerTimeouts timeouts_;
  std::unique_ptr<HttpClient> client_;
  UploadStateCache records_;
  // Path text → the moment of its last Failed outcome.
  std::unordered_map<std::string, Clock::TimePoint> failure_stamps_;
  // Path text → the last path that arrived during its hold-off.
  std::unordered_map<std::string, std::filesystem::path> held_paths_;
  // Offline paths, oldest first, no two with the same components.
  std::vector<std::filesystem::path> deferred_paths_;
  // Ticks fall due on a 60-s grid that starts when the worker does.
  Clock::TimePoint next_tick_;
  std::mt19937 random_;
  std::bernoulli_distribution coin_{0.5};
};

// The worker's task: runs for as long as the queue is open, which `requeue` keeps it.
void run_upload_worker(App& app, UploadReceiver queue, UploadSender requeue);

}  // namespace vandrel
