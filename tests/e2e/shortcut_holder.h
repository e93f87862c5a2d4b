#pragma once

// Another X client that holds Ctrl+Shift+V on the root window, with the lock variants, for as
// long as it lives.

#include <memory>
#include <string>

namespace vandrel::test {

class ShortcutHolder {
 public:
  // On the X display named `display` (":12").
  explicit ShortcutHolder(const std::string& display);
  ~ShortcutHolder();
  ShortcutHolder(const ShortcutHolder&) = delete;
  ShortcutHolder& operator=(const ShortcutHolder&) = delete;

  // False when the display could not be opened.
  bool holding() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

}  // namespace vandrel::test
