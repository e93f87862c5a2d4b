#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace vandrel::test {

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// Records notifications instead of showing them; can be told to fail, and to run a hook on the
// thread that shows each one, at the moment it is shown.
class FakeNotifier final : public Notifier {
 public:
  Status show(const std::string& title, const std::string& body) override;
  std::vector<Notification> shown() const;
  void fail_with(std::string error);
  void on_show(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::string error_;
  std::function<void()> hook_;
};

}  // namespace vandrel::test
