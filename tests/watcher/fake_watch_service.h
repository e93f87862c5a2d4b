#pragma once

// A watching service that records what the folder watcher asks of it, for tests of the task's
// cycles; the watcher's behaviour on real folders is tested on inotify.

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_watcher.h"

namespace vandrel::test {

class FakeWatchService final : public FileWatchService {
 public:
  Result<std::unique_ptr<FileWatcher>> create(Clock::Duration timeout, Clock::Duration tick,
                                              WatchHandler handler) override {
    std::lock_guard lock(mutex_);
    ++creations_;
    timeout_ = timeout;
    tick_ = tick;
    if (!creation_error_.empty()) return make_error(creation_error_);
    return std::unique_ptr<FileWatcher>(new Watcher(*this, std::move(handler)));
  }

  void fail_creation(std::string error) {
    std::lock_guard lock(mutex_);
    creation_error_ = std::move(error);
  }
  void fail_watch_of(const std::filesystem::path& path, std::string error) {
    std::lock_guard lock(mutex_);
    watch_errors_[path] = std::move(error);
  }

  // Hands `batch` to the live watcher's handler, as its debounce thread would.
  void deliver(const WatchBatch& batch) {
    std::lock_guard lock(mutex_);
    if (live_ != nullptr) live_->handler(batch);
  }

  int creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
  }
  int alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }
  // The most watchers that were alive at one time.
  int most_alive() const {
    std::lock_guard lock(mutex_);
    return most_alive_;
  }
  std::vector<std::filesystem::path> watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
  }
  Clock::Duration timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
  }
  Clock::Duration tick() const {
    std::lock_guard lock(mutex_);
    return tick_;
  }

 private:
  struct Watcher final : FileWatcher {
    Watcher(FakeWatchService& service_, WatchHandler handler_)
        : service(service_), handler(std::move(handler_)) {
      // Made inside `create`, which holds the lock.
      service.most_alive_ = std::max(service.most_alive_, ++service.alive_);
      service.live_ = this;
    }
    ~Watcher() override {
      std::lock_guard lock(service.mutex_);
      --service.alive_;
      if (service.live_ == this) service.live_ = nullptr;
    }
    Status watch(const std::filesystem::path& path, unsigned) override {
      std::lock_guard lock(service.mutex_);
      service.watched_.push_back(path);
      if (auto it = service.watch_errors_.find(path); it != service.watch_errors_.end())
        return make_error(it->second);
      return {};
    }
    FakeWatchService& service;
    WatchHandler handler;  // with its clone of the upload sender, gone with the watcher
  };

  mutable std::mutex mutex_;
  int creations_ = 0;
  int alive_ = 0;
  int most_alive_ = 0;
  Watcher* live_ = nullptr;
  std::vector<std::filesystem::path> watched_;
  Clock::Duration timeout_{};
  Clock::Duration tick_{};
  std::string creation_error_;
  std::map<std::filesystem::path, std::string> watch_errors_;
};

}  // namespace vandrel::test
