#include "capture/capture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "app/app.h"
#include "capture/byte_bounds.h"
#include "capture/capture_file.h"
#include "capture/dib_decode.h"
#include "capture/png_decode.h"
#include "capture/png_write.h"
#include "platform/clipboard.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "uploader/enqueue.h"
#include "uploader/notify.h"
#include "util/private_files.h"

namespace vandrel {

namespace {

constexpr int kOpenAttempts = 6;
constexpr auto kOpenPause = std::chrono::milliseconds(5);

bool open_clipboard(const App& app, Clipboard& clipboard) {
  for (int attempt = 1;; ++attempt) {
    if (clipboard.open()) return true;
    if (attempt == kOpenAttempts) return false;
    app.clock().sleep_for(kOpenPause);
  }
}

std::optional<RgbaImage> decoded(Result<RgbaImage> image) {
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The image of the open clipboard.
std::optional<RgbaImage> image_on(Clipboard& clipboard, uint64_t max_pixels) {
  for (const auto format : {ClipboardFormat::kPng, ClipboardFormat::kDib}) {
    if (!clipboard.offers(format)) continue;
    const bool png = format == ClipboardFormat::kPng;
    const uint64_t bound = png ? png_byte_bound(max_pixels) : dib_byte_bound(max_pixels);
    auto bytes = clipboard.read(format, size_t(std::min<uint64_t>(bound, SIZE_MAX)));
    if (!bytes) return std::nullopt;
    return decoded(png ? decode_png(*bytes, max_pixels) : decode_dib(*bytes, max_pixels));
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path captures_folder(const App& app) {
  return app.config_dir().value_or(".") / "captures";
}

void on_capture_shortcut(const App& app, Clipboard& clipboard, ShortcutState state) {
  if (state != ShortcutState::kPressed) return;
  try {
    app.runtime().spawn_blocking([&app, &clipboard, folder = captures_folder(app)] {
      capture_clipboard_image(app, clipboard, folder);
    });
  } catch (const std::system_error&) {
    // No thread could be started: this press goes unserved, and the main thread runs on.
  }
}

std::optional<RgbaImage> read_clipboard_image(const App& app, Clipboard& clipboard,
                                              uint64_t max_pixels) {
  if (!open_clipboard(app, clipboard)) return std::nullopt;
  auto image = image_on(clipboard, max_pixels);
  clipboard.close();
  return image;
}

void capture_clipboard_image(const App& app, Clipboard& clipboard, std::filesystem::path folder) {
  const auto image = read_clipboard_image(app, clipboard);
  if (!image) {
    notify_user(app, kNoticeTitle, kNoImageNotice);
    return;
  }
  if (!make_private_folder(folder)) return;
  auto file = create_capture_file(folder, app.clock().utc_now());
  if (!file) return;
  const Status written = write_png(file->fd, *image);
  ::close(file->fd);
  if (!written) return;
  enqueue_files(app, {file->path});
}

}  // namespace vandrel
