#pragma once

// A clipboard that offers what the test puts on it, can be held by "another program" for a
// number of attempts, and records whether it is open.

#include <atomic>
#include <map>
#include <mutex>

#include "platform/clipboard.h"

namespace vandrel::test {

class FakeClipboard final : public Clipboard {
 public:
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

  bool open() override {
    ++attempts_;
    if (refusals_ > 0) {
      --refusals_;
      return false;
    }
    ++opened_;
    return true;
  }
  bool offers(ClipboardFormat format) override {
    std::lock_guard lock(mutex_);
    return opened_ > 0 && offered_.contains(format);
  }
  Result<std::vector<uint8_t>> read(ClipboardFormat format, size_t max_bytes) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (opened_ == 0) return make_error("not open");
    const auto& offered = offered_.at(format);
    if (offered && offered->size() > max_bytes) return make_error("too large");
    return offered;
  }
  void close() override { --opened_; }

  int attempts() const { return attempts_; }
  int reads() const { return reads_; }
  bool is_open() const { return opened_ > 0; }

 private:
  std::mutex mutex_;
  std::map<ClipboardFormat, Result<std::vector<uint8_t>>> offered_;
  std::atomic<int> refusals_{0}, attempts_{0}, opened_{0}, reads_{0};
};

}  // namespace vandrel::test
