#pragma once

// The clipboard of the desktop. PNG is the image/png target; the bitmap is the image/bmp target
// with its 14-byte file header removed. Call from any thread but the main one; captures on
// several threads at once each see their own open clipboard.
//
// On an X display each capture reads the selection on an X connection of its own (X11Selection),
// which counts the bytes as they come and drops a transfer past its bound. Elsewhere (Wayland)
// GTK, which owns the clipboard on the main thread, reads it: each call hands its work to the main
// loop and waits for the answer there, and the bound is applied to what GTK has read.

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

  // Reads which targets the clipboard offers; false when the main loop has ended.
  bool open() override;
  bool offers(ClipboardFormat format) override;
  Result<std::vector<uint8_t>> read(ClipboardFormat format, size_t max_bytes) override;
  void close() override;

 private:
  struct Opened {
    bool png = false;
    bool bmp = false;
    // The capture's own connection, on an X display.
    std::unique_ptr<X11Selection> x11;
  };
  GtkLoop& loop_;
  std::mutex mutex_;
  std::map<std::thread::id, Opened> open_;
};

}  // namespace vandrel
