#pragma once

// The upload queue, which carries each path as its plain text. A std::filesystem::path splits
// itself into components as it is made, a few hundred bytes of heap for a deep path, which a scan
// that queues thousands of documents would pay for each; the worker makes the path object of the
// one it takes. A path given to `send` passes as its text.

#include <string>
#include <utility>

#include "runtime/channel.h"

namespace vandrel {

using UploadSender = Sender<std::string>;
using UploadReceiver = Receiver<std::string>;

inline std::pair<UploadSender, UploadReceiver> make_upload_queue() {
  return make_channel<std::string>();
}

}  // namespace vandrel
