#pragma once

// The system clipboard, as the clipboard capture reads an image from it.
//
// The capture opens the clipboard, asks which image forms it offers, reads the bytes of one and
// closes it again. Implementations may be called from any thread; every call returns without
// waiting on the user, and within the time it is given: the clipboard's owner is another program,
// which may answer slowly or never.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/clock.h"
#include "util/result.h"

namespace vandrel {

enum class ClipboardFormat {
  // A PNG file's bytes (the registered format "PNG"; image/png on Linux).
  kPng,
  // A device-independent bitmap: a bitmap header (BITMAPINFOHEADER or a later version), any
  // colour masks and palette, then the pixels, without the 14-byte BMP file header (CF_DIBV5;
  // image/bmp with its file header removed on Linux).
  kDib,
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // One attempt to take the clipboard for reading and learn which forms it offers, in no more
  // than about `time_left`; false when it cannot be had now (another program holds it, or a read
  // that an earlier capture gave up on is still under way). The caller retries. An offer whose
  // list of forms does not come in time offers nothing.
  virtual bool open(Clock::Duration time_left) = 0;
  // Whether the open clipboard offers `format`.
  virtual bool offers(ClipboardFormat format) = 0;
  // The bytes of `format` from the open clipboard; an error when they cannot be read, come to
  // more than `max_bytes`, or have not all come within `time_left`. No more than about
  // `max_bytes` are taken in to find that out.
  virtual Result<std::vector<uint8_t>> read(ClipboardFormat format, size_t max_bytes,
                                            Clock::Duration time_left) = 0;
  // Gives the clipboard back. Called once after every open() that succeeded.
  virtual void close() = 0;
};

}  // namespace vandrel
