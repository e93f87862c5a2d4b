#pragma once

// Desktop notifications through libnotify, in the name of "Vandrel Desktop" and of the desktop
// entry io.vandrel.desktop. Showing one is a synchronous D-Bus call that can wait on an absent or
// stuck notification daemon, so show() only queues the notification for a thread of the
// notifier's own and returns at once.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/notifier.h"

namespace vandrel {

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier();
  // Drops what is not shown yet; waits for the notification being shown, if any.
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  // Never fails: whether the notification appears is not reported.
  Status show(const std::string& title, const std::string& body) override;

 private:
  struct Pending {
    std::string title;
    std::string body;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vandrel
