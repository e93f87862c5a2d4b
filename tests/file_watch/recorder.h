#pragma once

// Collects what a watcher delivers, for tests that wait until something arrived.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/file_watcher.h"

namespace vandrel::test {

class BatchRecorder {
 public:
  struct Delivered {
    std::chrono::steady_clock::time_point at;
    WatchEvent event;
  };

  WatchHandler handler() {
    return [this](const WatchBatch& batch) {
      const auto at = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      if (const auto* events = std::get_if<std::vector<WatchEvent>>(&batch)) {
        for (const auto& event : *events) events_.push_back({at, event});
      } else {
        for (const auto& error : std::get<std::vector<WatchError>>(batch)) errors_.push_back(error);
      }
      changed_.notify_all();
    };
  }

  // Waits until `done(events, errors)` holds, at most `limit`; gives whether it held.
  template <class Done>
  bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_, errors_); });
  }

  // Waits until an event of `kind` names `path`.
  bool wait_for(WatchEventKind kind, const std::filesystem::path& path) {
    return wait_until([&](const auto& events, const auto&) { return has(events, kind, path); });
  }

  // Waits until any event names `path`.
  bool wait_for(const std::filesystem::path& path) {
    return wait_until([&](const auto& events, const auto&) { return has(events, path); });
  }

  // Whether an event of `kind` (of any kind when none is given) names `path`.
  static bool has(const std::vector<Delivered>& events, std::optional<WatchEventKind> kind,
                  const std::filesystem::path& path) {
    for (const auto& delivered : events)
      if (!kind || delivered.event.kind == *kind)
        for (const auto& p : delivered.event.paths)
          if (p == path) return true;
    return false;
  }
  static bool has(const std::vector<Delivered>& events, const std::filesystem::path& path) {
    return has(events, std::nullopt, path);
  }

  std::vector<Delivered> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<WatchError> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> events_;
  std::vector<WatchError> errors_;
};

}  // namespace vandrel::test
