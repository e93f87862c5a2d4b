/*
 * Grabs Ctrl+Shift+V on an X display connection of its own and turns its presses into calls of a
 * handler on the GLib main loop. grab opens the display, grabs the key once for each
 * CapsLock/NumLock combination while a temporary error handler records refusals, then watches the
 * connection's descriptor. on_readable drains the queued events through read_events, which calls
 * the handler once per press and ignores repeats until the key is released. The destructor removes
 * the watch and closes the display, which releases the grabs.
 */
#include "platform/linux/x11_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

namespace vandrel {

namespace {

// Xlib reports a refused grab through its one process-wide error handler; while our grab is
// checked, errors of our connection are counted here and all others go to the previous handler.
Display* checked_display = nullptr;
bool grab_refused = false;
XErrorHandler previous_handler = nullptr;

int note_error(Display* display, XErrorEvent* event) {
  if (display == checked_display) {
    // BadAccess is the error X reports when another client already grabs the combination. Every
    // other error of this connection is swallowed here rather than passed on.
    if (event->error_code == BadAccess) grab_refused = true;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

// The modifier bit that NumLock sets on this display (usually Mod2).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  // With no NumLock key, num_lock is 0, the loop never runs and the mask falls back to Mod2Mask.
  // The map holds max_keypermod keycodes per modifier row; when NumLock sits in several rows, the
  // last row wins.
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

}  // namespace

Result<std::unique_ptr<X11Shortcut>> X11Shortcut::grab(const char* display_name,
                                                       std::function<void()> on_press) {
  std::unique_ptr<X11Shortcut> shortcut(new X11Shortcut());
  shortcut->on_press_ = std::move(on_press);
  shortcut->display_ = XOpenDisplay(display_name);
  if (shortcut->display_ == nullptr) return make_error(kNoX11Display);
  Display* display = shortcut->display_;
  shortcut->keycode_ = XKeysymToKeycode(display, XK_v);
  shortcut->modifiers_ = ControlMask | ShiftMask;
  const unsigned num_lock = num_lock_mask(display);
  // A grab matches the modifier state exactly, so without these four variants the shortcut would
  // not fire while CapsLock or NumLock is on.
  shortcut->variants_ = {0, LockMask, num_lock, LockMask | num_lock};
  // Fake releases between repeats would make a held key count again and again.
  XkbSetDetectableAutoRepeat(display, True, nullptr);

  const Window root = DefaultRootWindow(display);
  // This XSync delivers errors of earlier requests before the handler is swapped. The one after
  // the grabs waits for the server to answer every XGrabKey, so any BadAccess has reached
  // note_error before grab_refused is read.
  XSync(display, False);
  checked_display = display;
  grab_refused = false;
  previous_handler = XSetErrorHandler(&note_error);
  for (const unsigned variant : shortcut->variants_)
    XGrabKey(display, static_cast<int>(shortcut->keycode_), shortcut->modifiers_ | variant, root,
             False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous_handler);
  checked_display = nullptr;
  // Returning here drops shortcut; its destructor closes the display, and no watch has been added
  // yet.
  if (grab_refused)
    return make_error("the global shortcut Ctrl+Shift+V is already registered by another program");

  // The source holds a raw pointer to the object, so the destructor removes the watch before the
  // display is closed.
  shortcut->watch_ =
      g_unix_fd_add(ConnectionNumber(display), G_IO_IN,
                    reinterpret_cast<GUnixFDSourceFunc>(&X11Shortcut::on_readable), shortcut.get());
  return shortcut;
}

X11Shortcut::~X11Shortcut() {
  if (watch_ != 0) g_source_remove(watch_);
  if (display_ != nullptr) XCloseDisplay(display_);  // ends the grabs
}

int X11Shortcut::on_readable(int, unsigned, void* self) {
  static_cast<X11Shortcut*>(self)->read_events();
  return G_SOURCE_CONTINUE;
}

void X11Shortcut::read_events() {
  // XPending also counts events Xlib has already buffered, so the loop empties that buffer too.
  // Those events would otherwise wait until the descriptor became readable again.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    if (event.xkey.keycode != keycode_) continue;
    if (event.type == KeyRelease) {
      held_ = false;
      continue;
    }
    // With detectable auto-repeat, a held key sends repeated KeyPress events and no releases in
    // between. held_ lets only the first press through until a KeyRelease clears it.
    if (held_) continue;
    held_ = true;
    if (on_press_) on_press_();
  }
}

}  // namespace vandrel
