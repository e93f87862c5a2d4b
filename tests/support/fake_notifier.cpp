/*
 * Records each notification, then runs the hook and returns the configured error, if any, both
 * outside the lock.
 */
#include "support/fake_notifier.h"

namespace vandrel::test {

Status FakeNotifier::show(const std::string& title, const std::string& body) {
  std::function<void()> hook;
  std::string error;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, body});
    hook = hook_;
    error = error_;
  }
  if (hook) hook();
  if (!error.empty()) return make_error(error);
  return {};
}

std::vector<Notification> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeNotifier::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeNotifier::on_show(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace vandrel::test
