#pragma once

// Holds file-system events back per path until the path has been quiet for a time-out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_watcher.h"
#include "runtime/clock.h"

namespace vandrel {

class Debouncer {
 public:
  explicit Debouncer(Clock::Duration timeout) : timeout_(timeout) {}

  // Records an event of `path` that happened at `at`; it restarts the path's quiet time.
  void add(WatchEventKind kind, const std::filesystem::path& path, Clock::TimePoint at);

  // Removes and gives the events of every path quiet for at least the time-out at `now`, one
  // event per path, in the order of their first held event. The merged kind is kRemove when the
  // path was removed last, else the first of create, modify and unspecified seen since, else
  // the kind seen last.
  std::vector<WatchEvent> take_due(Clock::TimePoint now);

  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    std::filesystem::path path;
    bool removed = false;
    bool created = false;
    bool modified = false;
    bool unspecified = false;
    WatchEventKind last_kind = WatchEventKind::kOther;
    Clock::TimePoint last;
    uint64_t order = 0;

    WatchEventKind merged_kind() const;
  };

  Clock::Duration timeout_;
  std::unordered_map<std::string, Pending> pending_;
  uint64_t next_order_ = 0;
};

}  // namespace vandrel
