#pragma once

// The clipboard of the desktop. PNG is the image/png target; the bitmap is the image/bmp target
// with its 14-byte file header removed. Call from any thread but the main one; captures on
// several threads at once each see their own open clipboard.
//
// On an X display each capture reads the selection on an X connection of its own (X11Selection),
// which counts the bytes as they come, drops a transfer past its bound or its time, and goes with
// close(). Elsewhere (Wayland) GTK, which owns the clipboard on the main thread, reads it: each
// call hands its work to the main loop and waits for the answer there until its time is up, and
// the bound is applied to what GTK has read. GTK cannot be told to drop a request, so while one
// that a capture gave up on is unanswered, open() refuses: there is never more than one.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"

namespace vandrel {

class GtkLoop;
class X11Selection;

class GtkClipboardReader final : public Clipboard {
 public:
  explicit GtkClipboardReader(GtkLoop& loop);
  ~GtkClipboardReader() override;

  // Reads which targets the clipboard offers; false when the main loop has ended or does not
  // answer in time.
  bool open(Clock::Duration time_left) override;
  bool offers(ClipboardFormat format) override;
  Result<std::vector<uint8_t>> read(ClipboardFormat format, size_t max_bytes,
                                    Clock::Duration time_left) override;
  void close() override;

 private:
  struct Opened {
    bool png = false;
    bool bmp = false;
    // The capture's own connection, on an X display.
    std::unique_ptr<X11Selection> x11;
  };
  GtkLoop& loop_;
  // Requests handed to GTK that it has not answered; shared with their answers, which may come
  // after this reader has gone.
  std::shared_ptr<std::atomic<int>> unanswered_ = std::make_shared<std::atomic<int>>(0);
  std::mutex mutex_;
  std::map<std::thread::id, Opened> open_;
};

}  // namespace vandrel
