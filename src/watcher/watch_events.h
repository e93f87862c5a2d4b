#pragma once

// The folder watcher's handler of debounced watch events.

#include <filesystem>

#include "app/upload_queue.h"
#include "platform/file_watcher.h"
#include "runtime/channel.h"

namespace vandrel {

// Sends the uploadable paths of create, modify and unspecified events into the upload queue, in
// batch order; access, remove and other events and every error are dropped. Nothing is logged
// and nothing is de-duplicated.
void handle_watch_events(const UploadSender& upload_tx, const WatchBatch& batch);

}  // namespace vandrel
