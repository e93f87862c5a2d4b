#pragma once

// An unbounded first-in first-out channel with many senders and one receiver.
//
// A send never waits; it fails only once the receiver is gone. The receiver sees the channel
// closed when every sender is gone and the buffer is empty.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.h"

namespace vandrel {

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for the next value; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop(lock);
  }

  // The next value if one is buffered, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return pop(lock);
  }

  enum class WaitResult { kValue, kTimeout, kClosed };

  // Waits for a value until `deadline` on `clock`. kValue fills `out`.
  WaitResult recv_until(Clock& clock, Clock::TimePoint deadline, T& out) {
    std::unique_lock lock(core_->mutex);
    bool woke = clock.wait_until(core_->ready, lock, deadline,
                                 [&] { return !core_->items.empty() || core_->senders == 0; });
    if (!woke) return WaitResult::kTimeout;
    auto value = pop(lock);
    if (!value) return WaitResult::kClosed;
    out = std::move(*value);
    return WaitResult::kValue;
  }

  // No sender is left and nothing is buffered.
  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0 && core_->items.empty();
  }

  // Drops the receiving end: later sends fail.
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->items.clear();
  }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->items.empty()) return std::nullopt;
    T value = std::move(core_->items.front());
    core_->items.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

// The empty message of wake channels.
struct Wake {};

}  // namespace vandrel
