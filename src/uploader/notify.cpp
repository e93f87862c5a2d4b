#include "uploader/notify.h"

#include "app/app.h"
#include "platform/notifier.h"

namespace vandrel {

void notify_user(const App& app, const std::string& title, const std::string& body) {
  // Nobody acts on a notification that could not be shown.
  (void)app.notifier().show(title, body);
}

}  // namespace vandrel
