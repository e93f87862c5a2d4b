#pragma once

// The clipboard through GTK, which owns it on the main thread: each call hands its work to the
// main loop and waits for the answer there. PNG is the image/png target; the bitmap is the
// image/bmp target with its 14-byte file header removed. Call from any thread but the main one;
// captures on several threads at once each see their own open clipboard.

#include <map>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"

namespace vandrel {

class GtkLoop;

class GtkClipboardReader final : public Clipboard {
 public:
  explicit GtkClipboardReader(GtkLoop& loop) : loop_(loop) {}

  // Reads which targets the clipboard offers; false when the main loop has ended.
  bool open() override;
  bool offers(ClipboardFormat format) override;
  Result<std::vector<uint8_t>> read(ClipboardFormat format) override;
  void close() override;

 private:
  struct Offered {
    bool png = false;
    bool bmp = false;
  };
  GtkLoop& loop_;
  std::mutex mutex_;
  std::map<std::thread::id, Offered> open_;
};

}  // namespace vandrel
