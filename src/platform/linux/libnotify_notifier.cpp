#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <string_view>

#include "app/identity.h"

namespace vandrel {

namespace {

// Whether the notification server reads markup in the body, as most do.
bool server_reads_body_markup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* it = capabilities; it != nullptr; it = it->next) {
    if (std::string_view(static_cast<const char*>(it->data)) == "body-markup") markup = true;
  }
  g_list_free_full(capabilities, g_free);
  return markup;
}

// The body as markup that shows it as written: "Smith & Sons.pdf" stays that, not an error.
std::string markup_text(std::string_view text) {
  std::string markup;
  markup.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        markup += "&amp;";
        break;
      case '<':
        markup += "&lt;";
        break;
      case '>':
        markup += "&gt;";
        break;
      default:
        markup += c;
    }
  }
  return markup;
}

}  // namespace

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
    // Asked each time: the server may have been replaced since the last notification.
    const std::string body = server_reads_body_markup() ? markup_text(next.body) : next.body;
    NotifyNotification* notification =
        notify_notification_new(next.title.c_str(), body.c_str(), nullptr);
    // Ties the notification to the installed desktop entry: its icon, and the user's settings
    // for the application's notifications.
    notify_notification_set_hint_string(notification, "desktop-entry", kBundleIdentifier);
    GError* error = nullptr;
    // A notification that could not be shown is lost; nobody is told.
    notify_notification_show(notification, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(notification);
  }
}

}  // namespace vandrel
