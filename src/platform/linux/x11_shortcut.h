#pragma once

// The global shortcut Ctrl+Shift+V, grabbed on the X11 root window on a display connection of its
// own, whatever NumLock and CapsLock are. Presses reach the handler on the main loop; a key held
// down counts once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

typedef struct _XDisplay Display;

namespace vandrel {

// The error of grab() when there is no X11 display to grab on.
inline constexpr const char* kNoX11Display = "no X11 display to register the global shortcut with";

class X11Shortcut {
 public:
  // Grabs the key on `display_name` (nullptr: $DISPLAY). Fails when there is no X11 display, or
  // when the X server refuses the grab because another client holds the combination.
  static Result<std::unique_ptr<X11Shortcut>> grab(const char* display_name,
                                                   std::function<void()> on_press);
  ~X11Shortcut();
  X11Shortcut(const X11Shortcut&) = delete;
  X11Shortcut& operator=(const X11Shortcut&) = delete;

 private:
  X11Shortcut() = default;
  static int on_readable(int fd, unsigned condition, void* self);
  void read_events();

  Display* display_ = nullptr;
  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
  std::vector<unsigned> variants_;
  unsigned watch_ = 0;
  bool held_ = false;
  std::function<void()> on_press_;
};

}  // namespace vandrel
