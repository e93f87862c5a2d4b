#pragma once

// The CLIPBOARD selection of an X display, read on a connection of its own (XCB) so that what
// comes in is counted as it arrives: a transfer that passes its bound is dropped there, large
// (INCR) transfers included, before more of it is taken in. Each object belongs to one thread.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vandrel {

class X11Selection {
 public:
  // Connects to `display` (as DISPLAY names it) and makes the window that receives the
  // selection. Nothing when the display cannot be reached.
  static std::unique_ptr<X11Selection> connect(const std::string& display);
  ~X11Selection();
  X11Selection(const X11Selection&) = delete;
  X11Selection& operator=(const X11Selection&) = delete;

  // The time by which a read is given up.
  using Deadline = std::chrono::steady_clock::time_point;

  // The targets the clipboard's owner offers (its TARGETS), as atoms; empty when there is no
  // owner or it has not answered in full by `deadline`.
  std::vector<xcb_atom_t> targets(Deadline deadline);
  xcb_atom_t atom(const char* name);

  // The clipboard converted to `target`: an error when the owner refuses it, has not sent all of
  // it by `deadline` (however it spreads its parts), or sends more than `max_bytes`, in which case
  // the transfer is abandoned as soon as the count passes that.
  Result<std::vector<uint8_t>> read(xcb_atom_t target, size_t max_bytes, Deadline deadline);

 private:
  X11Selection(xcb_connection_t* connection, xcb_window_t window);
  // The next event for which `wanted` holds, or null once `deadline` has passed without one.
  template <class Wanted>
  std::unique_ptr<xcb_generic_event_t, void (*)(void*)> next_event(Wanted wanted,
                                                                   Deadline deadline);

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, property_, incr_;
};

}  // namespace vandrel
