#pragma once

// The file-system watching service with debouncing: recursive watches of folders whose events
// are held back per path until the path has been quiet for a time-out, then delivered in
// batches on a thread of the watcher's own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "runtime/clock.h"
#include "util/result.h"

namespace vandrel {

// A change of content, of metadata and of name are all kModify; a rename reports the new path
// as kModify and the old one as kRemove.
enum class WatchEventKind { kUnspecified, kAccess, kCreate, kModify, kRemove, kOther };

struct WatchEvent {
  WatchEventKind kind;
  std::vector<std::filesystem::path> paths;

  bool operator==(const WatchEvent&) const = default;
};

// Something the service could not watch or report (an overflow of the system's event queue, a
// watched folder that went away).
struct WatchError {
  std::string message;
  std::vector<std::filesystem::path> paths;
};

// Events or errors, never both in one batch.
using WatchBatch = std::variant<std::vector<WatchEvent>, std::vector<WatchError>>;

// Called on the watcher's debounce thread, one batch at a time.
using WatchHandler = std::function<void(const WatchBatch&)>;

// Dropping the watcher ends its watches and joins its threads; events still held back are lost.
// It must not be dropped from inside its own handler.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // Watches a folder and every sub-folder at any depth, also those made later, or a single file.
  // Links to folders inside the tree are watched too while the folder they lead to lies at most
  // `link_depth` levels below `path`, and what lies below such a link down to that level only;
  // with 0 no link inside the tree is followed. Returns once the watch is in place; fails with a
  // readable text.
  virtual Status watch(const std::filesystem::path& path, unsigned link_depth) = 0;
};

class FileWatchService {
 public:
  virtual ~FileWatchService() = default;
  // A watcher whose events reach `handler` once their path has had no further event for
  // `timeout`, tested every `tick`.
  virtual Result<std::unique_ptr<FileWatcher>> create(Clock::Duration timeout, Clock::Duration tick,
                                                      WatchHandler handler) = 0;
};

}  // namespace vandrel
