/*
 * Consumes upload paths one at a time, handing each to process_file with one shared HTTP client
 * and record cache, and turns each outcome into tray counters. A Failed outcome stamps the path,
 * and further events for it within the hold-off are parked in held_paths_ and sent back through
 * requeue_ once the hold-off ends. Offline paths collect in deferred_paths_ until a tick finds the
 * health endpoint answering, and then all of them are requeued. step() is the single driver: it
 * releases due held paths, then runs a tick or a path, or waits until the earlier of the next tick
 * and the next release.
 */
#include "uploader/upload_worker.h"

#include <algorithm>

#include "activity/activity_log.h"
#include "app/app.h"
#include "app/shared_state.h"
#include "config/config.h"
#include "config/service_address.h"
#include "net/http_client.h"
#include "ui/tray_status.h"
#include "uploader/path_names.h"
#include "uploader/process_file.h"
#include "uploader/record_pruning.h"
#include "util/fatal.h"

namespace vandrel {

namespace {

std::unique_ptr<HttpClient> build_client(App& app, std::chrono::milliseconds timeout) {
  auto client = app.build_http_client(timeout);
  // Without a client no file can go up for the rest of the run.
  if (!client) throw FatalError("http client: " + client.error());
  return std::move(client).value();
}

}  // namespace

UploadWorker::UploadWorker(App& app, UploadReceiver queue, UploadSender requeue,
                           UploadWorkerTimeouts timeouts)
    : app_(app),
      queue_(std::move(queue)),
      requeue_(std::move(requeue)),
      timeouts_(timeouts),
      client_(build_client(app, timeouts.request)),
      next_tick_(app.clock().now()),
      random_(std::random_device{}()) {
  // Members are built before the body runs, so a client that cannot be built throws before any
  // record is pruned.
  prune_upload_records(app_);
}

UploadWorker::~UploadWorker() = default;

UploadWorker::Event UploadWorker::step() {
  Clock& clock = app_.clock();
  for (;;) {
    const auto now = clock.now();
    // Releasing first means next_release() below is never already past, so the wait cannot return
    // at once over and over.
    release_held(now);
    if (now >= next_tick_) {
      // When a tick is due and a path is waiting, the coin picks which goes first, so neither can
      // starve the other; on tails, or with an empty queue, the tick runs.
      if (coin_(random_)) {
        if (auto path = queue_.try_recv()) {
          handle_path(*path);
          return Event::kPath;
        }
      }
      // Ticks missed while busy are not made up: the next one is the next grid point.
      next_tick_ += kWorkerTick * ((now - next_tick_) / kWorkerTick + 1);
      handle_tick();
      return Event::kTick;
    }
    std::string path;
    // A timeout only loops back, so the release and tick checks run again at the moment the wait
    // was bounded by.
    switch (queue_.recv_until(clock, std::min(next_tick_, next_release()), path)) {
      case UploadReceiver::WaitResult::kValue:
        handle_path(path);
        return Event::kPath;
      case UploadReceiver::WaitResult::kClosed:
        return Event::kClosed;
      case UploadReceiver::WaitResult::kTimeout:
        break;
    }
  }
}

void UploadWorker::handle_path(const std::filesystem::path& path) {
  Clock& clock = app_.clock();
  const std::string text = path_text(path);
  // A path whose last Failed outcome is less than kFailureHoldOff old is not processed now, and
  // insert_or_assign keeps only its latest event.
  if (const auto stamp = failure_stamps_.find(text);
      stamp != failure_stamps_.end() && clock.now() - stamp->second < kFailureHoldOff) {
    // An application that saves by removing and creating again failed once; its finished
    // file's event must not be lost with the hold-off.
    held_paths_.insert_or_assign(text, path);
    return;
  }
  held_paths_.erase(text);  // this event is the one it waited for

  // try_state may give nothing, so every status update is guarded and the worker also runs without
  // that state.
  const auto status = app_.try_state<UploadStatus>();
  if (status) status->busy.store(true);
  update_tray_tooltip(app_);

  // Done clears the stamp, so later events go straight through; Failed restarts the hold-off from
  // now; Offline neither stamps nor counts.
  switch (process_file(app_, *client_, records_, path)) {
    case UploadOutcome::Done:
      failure_stamps_.erase(text);
      if (status) status->uploaded_count.fetch_add(1);
      update_tray_tooltip(app_);
      break;
    case UploadOutcome::Failed:
      failure_stamps_[text] = clock.now();
      if (status) status->failed_count.fetch_add(1);
      update_tray_tooltip(app_);
      break;
    case UploadOutcome::Offline:
      // The scan keeps one entry per set of path components, so repeated offline events for one
      // file requeue it only once.
      if (std::none_of(deferred_paths_.begin(), deferred_paths_.end(),
                       [&](const auto& deferred) { return same_components(deferred, path); }))
        deferred_paths_.push_back(path);
      log_activity(app_, "offline_deferred", text, {{"pending", deferred_paths_.size()}});
      break;
  }

  if (status) status->busy.store(false);
  update_tray_tooltip(app_);
}

// A held path with no stamp gives min, which means it is due now; a stamp at 10 s gives 70 s.
Clock::TimePoint UploadWorker::next_release() const {
  auto first = Clock::TimePoint::max();
  for (const auto& [text, path] : held_paths_) {
    const auto stamp = failure_stamps_.find(text);
    if (stamp == failure_stamps_.end()) return Clock::TimePoint::min();
    first = std::min(first, stamp->second + kFailureHoldOff);
  }
  return first;
}

void UploadWorker::release_held(Clock::TimePoint now) {
  // Due paths are collected before they are sent, because erasing from held_paths_ inside the loop
  // over it would break the iteration. The sort orders them by end time, and by path text when end
  // times are equal.
  std::vector<std::pair<Clock::TimePoint, std::string>> due;
  for (const auto& [text, path] : held_paths_) {
    const auto stamp = failure_stamps_.find(text);
    const auto ends =
        stamp == failure_stamps_.end() ? Clock::TimePoint::min() : stamp->second + kFailureHoldOff;
    if (ends <= now) due.emplace_back(ends, text);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [ends, text] : due) {
    requeue_.send(std::move(held_paths_.at(text)));
    held_paths_.erase(text);
  }
}

void UploadWorker::handle_tick() {
  // The health check runs only while something is deferred, so an idle worker sends no request.
  if (deferred_paths_.empty() || !service_is_up()) return;
  log_activity(app_, "back_online", "", {{"resuming", deferred_paths_.size()}});
  // A moved-from vector's contents are unspecified, so it is cleared before deferred_paths_ is
  // used again.
  auto resuming = std::move(deferred_paths_);
  deferred_paths_.clear();
  for (auto& path : resuming) requeue_.send(std::move(path));
}

bool UploadWorker::service_is_up() {
  HttpRequest request;
  // The base address comes from load_config at every check, not once at start.
  request.url = service_url(load_config(app_).api_base, kHealthPath);
  request.timeout = timeouts_.health_check;
  const auto result = client_->send(request);
  const auto* answer = std::get_if<HttpResponse>(&result);
  // A send that gives anything other than an HttpResponse, or a status outside 2xx, counts as
  // down.
  return answer && answer->status >= 200 && answer->status <= 299;
}

void run_upload_worker(App& app, UploadReceiver queue, UploadSender requeue) {
  UploadWorker worker(app, std::move(queue), std::move(requeue));
  while (worker.step() != UploadWorker::Event::kClosed) {
  }
}

}  // namespace vandrel
