#pragma once

// Window work from a task: posted to the main thread, with the answer sent back once.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "platform/shell.h"

namespace vandrel {

// A reply channel for one answer. When it goes away unanswered (the work that held it was
// dropped without running), the waiter gets none.
template <class T>
class OneShot {
 public:
  OneShot() = default;
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() {
    if (!sent_) promise_.set_value(std::nullopt);
  }

  void send(T value) {
    if (sent_) return;
    sent_ = true;
    promise_.set_value(std::move(value));
  }
  std::future<std::optional<T>> answer() { return promise_.get_future(); }

 private:
  std::promise<std::optional<T>> promise_;
  bool sent_ = false;
};

// Runs `work` on the main thread and waits for its value; none when the event loop has ended or
// dropped the work. Never call it on the main thread.
template <class T>
std::optional<T> run_on_main(Shell& shell, std::function<T()> work) {
  auto reply = std::make_shared<OneShot<T>>();
  auto answer = reply->answer();
  const bool posted =
      shell.post_to_main([reply, work = std::move(work)]() mutable { reply->send(work()); });
  reply.reset();
  if (!posted) return std::nullopt;
  return answer.get();
}

}  // namespace vandrel
