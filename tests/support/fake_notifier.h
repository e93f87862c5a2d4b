#pragma once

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

// Records notifications instead of showing them; can be told to fail.
class FakeNotifier final : public Notifier {
 public:
  Status show(const std::string& title, const std::string& body) override;
  std::vector<Notification> shown() const;
  void fail_with(std::string error);

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  std::string error_;
};

}  // namespace vandrel::test
