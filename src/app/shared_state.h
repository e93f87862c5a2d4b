#pragma once

// The shared state that the setup registers with the application and its users look up by type.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "app/upload_queue.h"
#include "runtime/channel.h"

namespace vandrel {

// The senders of the folder watcher's wake channel and of the upload queue.
struct DaemonHandle {
  Sender<Wake> wake_tx;
  UploadSender upload_tx;
};

// What the uploads have done since launch; written by the upload worker only, read field by field.
struct UploadStatus {
  std::atomic<uint32_t> uploaded_count{0};
  std::atomic<uint32_t> failed_count{0};
  std::atomic<bool> busy{false};
};

}  // namespace vandrel
