/*
 * Coalesces file-system events per path. add folds each event's kind into flags of a Pending entry
 * keyed by the path's native string. take_due drains the entries whose last event is at least the
 * time-out old and turns each into one WatchEvent, in first-seen order.
 */
#include "platform/debouncer.h"

#include <algorithm>

namespace vandrel {

void Debouncer::add(WatchEventKind kind, const std::filesystem::path& path, Clock::TimePoint at) {
  // Only a new entry takes the path and an order number, so the order is that of the path's first
  // held event.
  auto [it, inserted] = pending_.try_emplace(path.native());
  Pending& pending = it->second;
  if (inserted) {
    pending.path = path;
    pending.order = next_order_++;
  }
  // A removal ends whatever came before it.
  pending.removed = kind == WatchEventKind::kRemove;
  // The flags clear on removal: create then remove merges to kRemove, while remove then create
  // resets removed and merges to kCreate.
  if (pending.removed) pending.created = pending.modified = pending.unspecified = false;
  pending.created |= kind == WatchEventKind::kCreate;
  pending.modified |= kind == WatchEventKind::kModify;
  pending.unspecified |= kind == WatchEventKind::kUnspecified;
  pending.last_kind = kind;
  // The max keeps an event reported late with an earlier time from shortening the quiet time.
  pending.last = std::max(pending.last, at);
}

WatchEventKind Debouncer::Pending::merged_kind() const {
  if (removed) return WatchEventKind::kRemove;
  if (created) return WatchEventKind::kCreate;
  if (modified) return WatchEventKind::kModify;
  if (unspecified) return WatchEventKind::kUnspecified;
  return last_kind;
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
  // The unordered map's iteration order is arbitrary, so the order numbers restore the first-seen
  // order.
  std::sort(due.begin(), due.end(),
            [](const Pending& a, const Pending& b) { return a.order < b.order; });
  std::vector<WatchEvent> events;
  events.reserve(due.size());
  for (const Pending& pending : due)
    events.push_back(WatchEvent{pending.merged_kind(), {pending.path}});
  return events;
}

}  // namespace vandrel
