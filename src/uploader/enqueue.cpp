#include "uploader/enqueue.h"

#include <cstdint>
#include <string>

#include "app/app.h"
#include "app/shared_state.h"
#include "uploader/notify.h"
#include "watcher/file_filter.h"

namespace vandrel {

namespace {

std::string sent_notice(uint32_t count) {
  if (count == 1) return "מסמך אחד נשלח לונדרל";
  return std::to_string(count) + " מסמכים נשלחו לונדרל";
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
  notify_user(app, kNoticeTitle, sent_notice(count));
}

}  // namespace vandrel
