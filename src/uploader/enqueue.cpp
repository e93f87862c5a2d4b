#include "uploader/enqueue.h"

#include <cstdint>
#include <string>

#include "app/app.h"
#include "app/shared_state.h"
#include "credentials/api_key_store.h"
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

}  // namespace

void enqueue_files(const App& app, const std::vector<std::filesystem::path>& paths) {
  const auto daemon = app.try_state<DaemonHandle>();
  if (!daemon) return;
  uint32_t count = 0;
  for (const auto& path : paths) {
    if (!is_uploadable(path)) continue;
    // A send fails only once the upload worker has stopped; the path counts all the same.
    (void)daemon->upload_tx.send(path);
    ++count;
  }
  if (count == 0) return;
  // Without a key the worker drops each path with a no_api_key entry and never retries it. The
  // notice stays a notice, its body says what became of the documents.
  notify_user(app, kNoticeTitle, read_api_key(app) ? sent_notice(count) : not_sent_notice(count));
}

}  // namespace vandrel
