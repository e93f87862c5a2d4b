/*
 * Sends crash-report envelope files to the report endpoint on one detached thread. The constructor
 * queues the folder's existing ".envelope" files and starts the thread. queue adds more files
 * under the mutex and wakes the thread. close waits on the same condition variable until the queue
 * is empty and nothing is in flight. The thread holds its own shared_ptr to the state, so the
 * state outlives the sender object.
 */
#include "crash/report_sender.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "net/http_client.h"
#include "util/read_file.h"

namespace vandrel {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Whether the service answered for good: the report must not be sent again.
bool settled(const HttpResult& result) {
  const auto* answer = std::get_if<HttpResponse>(&result);
  // A transport failure with no response is not settled, so the file is kept.
  if (answer == nullptr) return false;
  return (answer->status >= 200 && answer->status < 300) ||
         (answer->status >= 400 && answer->status < 500 && answer->status != 429);
}

std::unique_ptr<HttpClient> built_client() {
  auto client = HttpClient::build(kRequestTimeout);
  return client ? std::move(client).value() : nullptr;
}

}  // namespace

struct ReportSender::State {
  std::string endpoint;
  // Made before the thread starts, so that a process ending at once never races its set-up.
  // None when it cannot be built: reports then stay on disk for a later run.
  std::unique_ptr<HttpClient> client = built_client();
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::filesystem::path> queue;
  bool sending = false;

  void run() {
    for (;;) {
      std::filesystem::path file;
      {
        std::unique_lock lock(mutex);
        // Clearing sending and notifying before the wait lets close see that the previous file is
        // finished before the next one is taken.
        sending = false;
        changed.notify_all();
        changed.wait(lock, [&] { return !queue.empty(); });
        file = std::move(queue.front());
        queue.pop_front();
        sending = true;
      }
      auto envelope = read_file(file);
      // An unreadable file is dropped from the queue but left on disk.
      if (!envelope) continue;
      HttpRequest request{.method = "POST",
                          .url = endpoint,
                          .headers = {{"content-type", "application/octet-stream"}},
                          .body = std::move(*envelope)};
      // With no client, or with an answer such as 500 or 429, the file stays on disk for the next
      // start.
      if (client && settled(client->send(request))) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    }
  }
};

ReportSender::ReportSender(std::string endpoint, std::filesystem::path folder)
    : state_(std::make_shared<State>()) {
  state_->endpoint = std::move(endpoint);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".envelope") state_->queue.push_back(entry.path());
  std::thread([state = state_] { state->run(); }).detach();
}

ReportSender::~ReportSender() = default;

void ReportSender::queue(std::filesystem::path file) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(file));
  state_->changed.notify_all();
}

void ReportSender::close(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, limit, [&] { return state_->queue.empty() && !state_->sending; });
}

}  // namespace vandrel
