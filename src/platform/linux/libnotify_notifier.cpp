#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include "app/identity.h"

namespace vandrel {

LibnotifyNotifier::LibnotifyNotifier() : worker_([this] { run(); }) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({title, body});
  }
  wake_.notify_one();
  return {};
}

void LibnotifyNotifier::run() {
  bool initialised = false;
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // Tried again with the next notification when it fails.
    if (!initialised) initialised = notify_init(kProductName);
    if (!initialised) continue;
    NotifyNotification* notification =
        notify_notification_new(next.title.c_str(), next.body.c_str(), nullptr);
    GError* error = nullptr;
    // A notification that could not be shown is lost; nobody is told.
    notify_notification_show(notification, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(notification);
  }
}

}  // namespace vandrel
