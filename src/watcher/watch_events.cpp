/*
 * Filters debounced watch batches into upload requests: an error batch is dropped, and each path
 * of an event whose kind may bring a new document is checked against the upload filter and sent
 * on.
 */
#include "watcher/watch_events.h"

#include "watcher/file_filter.h"

namespace vandrel {

namespace {

// An unspecified kind counts as a possible creation, so an event the platform cannot classify is
// still checked.
bool may_hold_a_new_document(WatchEventKind kind) {
  switch (kind) {
    case WatchEventKind::kUnspecified:
    case WatchEventKind::kCreate:
    case WatchEventKind::kModify:
      return true;
    case WatchEventKind::kAccess:
    case WatchEventKind::kRemove:
    case WatchEventKind::kOther:
      return false;
  }
  return false;
}

}  // namespace

void handle_watch_events(const UploadSender& upload_tx, const WatchBatch& batch) {
  // Errors change nothing: the watch stays as it is.
  const auto* events = std::get_if<std::vector<WatchEvent>>(&batch);
  if (events == nullptr) return;
  for (const WatchEvent& event : *events) {
    if (!may_hold_a_new_document(event.kind)) continue;
    for (const auto& path : event.paths)
      if (is_uploadable(path)) (void)upload_tx.send(path);
  }
}

}  // namespace vandrel
