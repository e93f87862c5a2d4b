#pragma once

// The GTK main loop as the program's main thread: work posted from any thread runs on it in the
// order it was posted, and the loop ends with an exit status.

#include <deque>
#include <functional>
#include <mutex>

#include "util/result.h"

namespace vandrel {

// Opens the display for GTK, and names the program's windows `application_id` so that the
// desktop ties them to the installed entry of that name: both parts of their WM_CLASS on X11,
// and their app id on Wayland, which GTK takes from the program's name. Fails when there is no
// display. Call once, on the main thread.
Status init_gtk(const char* application_id);

class GtkLoop {
 public:
  GtkLoop() = default;
  // Removes the source that would run the queue: it must not run on a loop that is gone.
  ~GtkLoop();
  GtkLoop(const GtkLoop&) = delete;
  GtkLoop& operator=(const GtkLoop&) = delete;

  // Runs `work` on the main thread after everything posted before it. False once the loop has
  // ended: `work` will never run.
  bool post(std::function<void()> work);
  // Runs the loop on the calling thread until quit(); gives the status that quit was given.
  int run();
  // Ends the loop with `status` once the work already posted has run; later posts are refused.
  // Callable from any thread; the first status given wins.
  void quit(int status);

 private:
  static int dispatch(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  // The idle source that runs the queue, while one is added (0: none).
  unsigned source_ = 0;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace vandrel
