#pragma once

// The walk that queues the documents already present in a watched folder.

#include <filesystem>

#include "app/upload_queue.h"
#include "runtime/channel.h"

namespace vandrel {

// The deepest folder level below the named folder that a scan lists.
inline constexpr unsigned kMaxScanDepth = 5;

// Sends every uploadable file of `folder` and of its sub-folders down to kMaxScanDepth into the
// upload queue, depth first, in listing order. Links to folders are followed (the depth limit
// bounds any cycle). Folders that cannot be listed are passed over, an entry that the listing
// reports as an error is skipped and the listing goes on, and a closed queue drops the paths
// while the walk goes on; nothing is reported.
void scan_folder(const std::filesystem::path& folder, const UploadSender& upload_tx,
                 unsigned depth);

}  // namespace vandrel
