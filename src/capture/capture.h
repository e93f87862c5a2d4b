#pragma once

// Saving the clipboard image as a PNG file in the captures folder and queueing it for upload,
// when the user presses the capture shortcut.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "capture/rgba_image.h"

namespace vandrel {

class App;
class Clipboard;

enum class ShortcutState { kPressed, kReleased };

// The body of the notification shown when the clipboard holds no image (title "Vandrel").
inline constexpr const char* kNoImageNotice = "אין תמונה בלוח ההעתקה";

// The folder captures are saved in: the roaming application folder, else ".", then "captures".
std::filesystem::path captures_folder(const App& app);

// The shortcut's handler, on the main thread. On a press it resolves the captures folder and
// starts capture_clipboard_image on the runtime's blocking pool without waiting for it; a
// release does nothing. When no thread can be started the press is dropped. `clipboard` must
// outlive the capture.
void on_capture_shortcut(const App& app, Clipboard& clipboard, ShortcutState state);

// Opens the clipboard (up to 6 attempts, 5 ms apart on the app's clock), reads its image and
// closes it. The "PNG" form is taken when offered, decoded by decode_png, and the bitmap is then
// not tried; otherwise the bitmap form, decoded by decode_dib. Nothing when the clipboard cannot
// be opened, offers neither form, or the offered form cannot be read or decoded. Each form is
// read only up to what an image of `max_pixels` pixels can take in it (png_byte_bound,
// dib_byte_bound); an offer of more bytes is no image.
std::optional<RgbaImage> read_clipboard_image(const App& app, Clipboard& clipboard,
                                              uint64_t max_pixels = kMaxImagePixels);

// The capture: reads the clipboard image, or shows the no-image notification and ends. Then
// makes `folder` a private folder (make_private_folder), saves the image as a new PNG file named
// for the UTC time (a taken name is never overwritten: see create_capture_file) and hands that one
// path to enqueue_files. A folder or file that cannot be made, or a failure to write the signature,
// header or pixels, ends the capture silently and queues nothing.
void capture_clipboard_image(const App& app, Clipboard& clipboard, std::filesystem::path folder);

}  // namespace vandrel
