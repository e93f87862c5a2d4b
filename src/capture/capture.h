#pragma once

// Saving the clipboard image as a PNG file in the captures folder and queueing it for upload,
// when the user presses the capture shortcut.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "capture/rgba_image.h"
#include "runtime/clock.h"

namespace vandrel {

class App;
class Clipboard;

enum class ShortcutState { kPressed, kReleased };

// The body of the notification shown when the clipboard holds no image (title "Vandrel").
inline constexpr const char* kNoImageNotice = "אין תמונה בלוח ההעתקה";

// The longest a capture reads the clipboard, from its first attempt to open it to the last byte
// of the offer: an owner that answers slowly, in small parts or never cannot hold it longer.
inline constexpr std::chrono::seconds kClipboardReadDeadline{10};

// The folder captures are saved in: the roaming application folder, else ".", then "captures".
std::filesystem::path captures_folder(const App& app);

// The shortcut's handler, and what its presses share: whether the capture one of them started
// still runs. One capture at a time, so a hostile clipboard owner holds one transfer at most.
class CaptureShortcut {
 public:
  // `clipboard` must outlive every capture started.
  explicit CaptureShortcut(Clipboard& clipboard);

  // On the main thread. On a press it resolves the captures folder and starts
  // capture_clipboard_image on the runtime's blocking pool without waiting for it, unless the
  // capture of an earlier press still runs: then the press starts none. A release does nothing.
  // When no thread can be started the press is dropped.
  void on_capture_shortcut(const App& app, ShortcutState state);

 private:
  Clipboard& clipboard_;
  // Shared with the running capture, which the process may end before.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens the clipboard (up to 6 attempts, 5 ms apart on the app's clock), reads its image and
// closes it, all within `time_limit` on the app's clock: each step is given the time that is left,
// and none is started once it has run out. The "PNG" form is taken when offered, decoded by
// decode_png, and the bitmap is then not tried; otherwise the bitmap form, decoded by decode_dib.
// Nothing when the clipboard cannot be opened, offers neither form, or the offered form cannot be
// read in time or decoded. Each form is read only up to what an image of `max_pixels` pixels can
// take in it (png_byte_bound, dib_byte_bound); an offer of more bytes is no image.
std::optional<RgbaImage> read_clipboard_image(const App& app, Clipboard& clipboard,
                                              uint64_t max_pixels = kMaxImagePixels,
                                              Clock::Duration time_limit = kClipboardReadDeadline);

// The capture: reads the clipboard image (within kClipboardReadDeadline), or shows the no-image
// notification and ends. Then makes `folder` a private folder (make_private_folder), saves the
// image as a new PNG file named for the UTC time (a taken name is never overwritten: see
// create_capture_file) and hands that one path to enqueue_files. A folder or file that cannot be
// made, or a failure to write the signature, header or pixels, ends the capture silently and
// queues nothing.
void capture_clipboard_image(const App& app, Clipboard& clipboard, std::filesystem::path folder);

}  // namespace vandrel
