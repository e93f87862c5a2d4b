#pragma once

// Desktop notifications shown on behalf of the application.

#include <string>

#include "util/result.h"

namespace vandrel {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification and returns at once; never blocks on the notification service.
  virtual Status show(const std::string& title, const std::string& body) = 0;
};

}  // namespace vandrel
