#include "platform/debouncer.h"

#include <algorithm>

namespace vandrel {

void Debouncer::add(WatchEventKind kind, const std::filesystem::path& path, Clock::TimePoint at) {
  auto [it, inserted] = pending_.try_emplace(path.native());
  Pending& pending = it->second;
  if (inserted) {
    pending.path = path;
    pending.order = next_order_++;
  }
  // One entry per kind keeps a path that changes for a long time from growing without bound.
  std::erase(pending.kinds, kind);
  pending.kinds.push_back(kind);
  pending.last = std::max(pending.last, at);
}

std::vector<WatchEvent> Debouncer::take_due(Clock::TimePoint now) {
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.last >= timeout_) {
      due.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(),
            [](const Pending& a, const Pending& b) { return a.order < b.order; });
  std::vector<WatchEvent> events;
  for (const Pending& pending : due)
    for (WatchEventKind kind : pending.kinds) events.push_back(WatchEvent{kind, {pending.path}});
  return events;
}

}  // namespace vandrel
