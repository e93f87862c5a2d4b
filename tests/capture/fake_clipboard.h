#pragma once

// A clipboard that offers what the test puts on it, can be held by "another program" for a
// number of attempts, records whether it is open and the time each call was given, and runs
// what the test says within each call (to take time, to block or to throw).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clipboard.h"

namespace vandrel::test {

class FakeClipboard final : public Clipboard {
 public:
  // Runs within open() or read(), given the time the call was given; false fails the call, as a
  // clipboard whose owner did not answer in that time.
  using During = std::function<bool(Clock::Duration time_left)>;

  // Offers `bytes` as `format`; offered without bytes, reading it fails.
  void put(ClipboardFormat format, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    offered_.insert_or_assign(format, Result<std::vector<uint8_t>>(std::move(bytes)));
  }
  void put_unreadable(ClipboardFormat format) {
    std::lock_guard lock(mutex_);
    offered_.insert_or_assign(format, Result<std::vector<uint8_t>>(make_error("gone")));
  }
  // The next `count` attempts to open fail.
  void hold_for(int count) { refusals_ = count; }
  void during_open(During during) { during_open_ = std::move(during); }
  void during_read(During during) { during_read_ = std::move(during); }

  bool open(Clock::Duration time_left) override {
    ++attempts_;
    {
      std::lock_guard lock(mutex_);
      open_times_.push_back(time_left);
    }
    if (refusals_ > 0) {
      --refusals_;
      return false;
    }
    if (during_open_ && !during_open_(time_left)) return false;
    ++opened_;
    return true;
  }
  bool offers(ClipboardFormat format) override {
    std::lock_guard lock(mutex_);
    return opened_ > 0 && offered_.contains(format);
  }
  Result<std::vector<uint8_t>> read(ClipboardFormat format, size_t max_bytes,
                                    Clock::Duration time_left) override {
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      read_times_.push_back(time_left);
    }
    if (during_read_ && !during_read_(time_left)) return make_error("no answer in time");
    std::lock_guard lock(mutex_);
    if (opened_ == 0) return make_error("not open");
    const auto& offered = offered_.at(format);
    if (offered && offered->size() > max_bytes) return make_error("too large");
    return offered;
  }
  void close() override { --opened_; }

  int attempts() const { return attempts_; }
  int reads() const { return reads_; }
  bool is_open() const { return opened_ > 0; }
  // The time that each open() and each read() was given, in order.
  std::vector<Clock::Duration> open_times() const {
    std::lock_guard lock(mutex_);
    return open_times_;
  }
  std::vector<Clock::Duration> read_times() const {
    std::lock_guard lock(mutex_);
    return read_times_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<ClipboardFormat, Result<std::vector<uint8_t>>> offered_;
  std::vector<Clock::Duration> open_times_, read_times_;
  During during_open_, during_read_;
  std::atomic<int> refusals_{0}, attempts_{0}, opened_{0}, reads_{0};
};

}  // namespace vandrel::test
