#include "support/fake_notifier.h"

namespace vandrel::test {

Status FakeNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  shown_.push_back({title, body});
  if (!error_.empty()) return make_error(error_);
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

}  // namespace vandrel::test
