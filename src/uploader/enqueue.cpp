#include "uploader/enqueue.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/shared_state.h"
#include "credentials/api_key_store.h"
#include "runtime/runtime.h"
#include "uploader/notify.h"
#include "watcher/file_filter.h"

namespace vandrel {

namespace {

std::string sent_notice(uint32_t count) {
  if (count == 1) return "מסמך אחד נשלח לונדרל";
  return std::to_string(count) + " מסמכים נשלחו לונדרל";
}

std::string not_sent_notice(uint32_t count) {
  if (count == 1) return "המחשב לא מחובר לחשבון — המסמך לא נשלח";
  return "המחשב לא מחובר לחשבון — " + std::to_string(count) + " מסמכים לא נשלחו";
}

// How many paths went into the queue; none before the DaemonHandle is registered.
uint32_t queue_uploadable(const App& app, const std::vector<std::filesystem::path>& paths) {
  const auto daemon = app.try_state<DaemonHandle>();
  if (!daemon) return 0;
  uint32_t count = 0;
  for (const auto& path : paths) {
    if (!is_uploadable(path)) continue;
    // A send fails only once the upload worker has stopped; the path counts all the same.
    (void)daemon->upload_tx.send(path);
    ++count;
  }
  return count;
}

void notify_queued(const App& app, uint32_t count) {
  // Without a key the worker drops each path with a no_api_key entry and never retries it. The
  // notice stays a notice, its body says what became of the documents.
  notify_user(app, kNoticeTitle, api_key_stored(app) ? sent_notice(count) : not_sent_notice(count));
}

}  // namespace

void enqueue_files(const App& app, const std::vector<std::filesystem::path>& paths) {
  if (const uint32_t count = queue_uploadable(app, paths); count > 0) notify_queued(app, count);
}

void enqueue_files_without_waiting(const App& app,
                                   const std::vector<std::filesystem::path>& paths) {
  const uint32_t count = queue_uploadable(app, paths);
  if (count == 0) return;
  try {
    app.runtime().spawn_blocking([&app, count] { notify_queued(app, count); });
  } catch (const std::system_error&) {
    // With no thread to ask the store on, the notice cannot claim that they were sent.
    notify_user(app, kNoticeTitle, not_sent_notice(count));
  }
}

}  // namespace vandrel
