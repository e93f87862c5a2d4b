/*
 * Serves the capture shortcut. A press starts one background task that opens the clipboard with a
 * few retries and reads the first offered image form (PNG before DIB) up to its byte bound. The
 * task then decodes it, writes it as a PNG into the private captures folder and enqueues that file
 * for upload. A shared atomic flag keeps captures from overlapping. One deadline, taken when the
 * read starts, bounds every wait.
 */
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

// The time from now to `deadline`, when any is left.
std::optional<Clock::Duration> left_until(const App& app, Clock::TimePoint deadline) {
  const Clock::Duration left = deadline - app.clock().now();
  if (left <= Clock::Duration::zero()) return std::nullopt;
  return left;
}

bool open_clipboard(const App& app, Clipboard& clipboard, Clock::TimePoint deadline) {
  // Makes at most kOpenAttempts (6) tries, each given the time left. Between tries it pauses 5 ms,
  // or less when less time remains.
  for (int attempt = 1;; ++attempt) {
    const auto left = left_until(app, deadline);
    if (!left) return false;
    if (clipboard.open(*left)) return true;
    if (attempt == kOpenAttempts) return false;
    const auto rest = left_until(app, deadline);
    if (!rest) return false;
    app.clock().sleep_for(std::min<Clock::Duration>(kOpenPause, *rest));
  }
}

std::optional<RgbaImage> decoded(Result<RgbaImage> image) {
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The image of the open clipboard.
std::optional<RgbaImage> image_on(const App& app, Clipboard& clipboard, uint64_t max_pixels,
                                  Clock::TimePoint deadline) {
  // The first offered form decides the outcome: a failed read or decode returns empty rather than
  // falling back to DIB.
  for (const auto format : {ClipboardFormat::kPng, ClipboardFormat::kDib}) {
    if (!clipboard.offers(format)) continue;
    const bool png = format == ClipboardFormat::kPng;
    const uint64_t bound = png ? png_byte_bound(max_pixels) : dib_byte_bound(max_pixels);
    const auto left = left_until(app, deadline);
    if (!left) return std::nullopt;
    // The bound is capped at SIZE_MAX so that the conversion to size_t cannot wrap where size_t is
    // narrower than 64 bits.
    auto bytes = clipboard.read(format, size_t(std::min<uint64_t>(bound, SIZE_MAX)), *left);
    if (!bytes) return std::nullopt;
    return decoded(png ? decode_png(*bytes, max_pixels) : decode_dib(*bytes, max_pixels));
  }
  return std::nullopt;
}

struct ClosedAfter {
  Clipboard& clipboard;
  ~ClosedAfter() { clipboard.close(); }
};

// Lets the next press start a capture once this one has ended, by an exception too (which ends
// its task alone).
struct Ended {
  std::shared_ptr<std::atomic<bool>> running;
  ~Ended() { running->store(false); }
};

}  // namespace

std::filesystem::path captures_folder(const App& app) {
  return app.config_dir().value_or(".") / "captures";
}

CaptureShortcut::CaptureShortcut(Clipboard& clipboard) : clipboard_(clipboard) {}

void CaptureShortcut::on_capture_shortcut(const App& app, ShortcutState state) {
  if (state != ShortcutState::kPressed) return;
  // exchange returns the earlier value, so a press while a capture is running is dropped.
  if (running_->exchange(true)) return;
  try {
    app.runtime().spawn_blocking(
        [&app, &clipboard = clipboard_, running = running_, folder = captures_folder(app)] {
          // Built first, so the flag is cleared whether the capture returns or throws.
          const Ended ended{running};
          capture_clipboard_image(app, clipboard, folder);
        });
  } catch (const std::system_error&) {
    // No thread could be started: this press goes unserved, and the main thread runs on.
    running_->store(false);
  }
}

std::optional<RgbaImage> read_clipboard_image(const App& app, Clipboard& clipboard,
                                              uint64_t max_pixels, Clock::Duration time_limit) {
  // The clipboard open and the read share this one deadline.
  const Clock::TimePoint deadline = app.clock().now() + time_limit;
  if (!open_clipboard(app, clipboard, deadline)) return std::nullopt;
  // Given back however the read ends, so that no transfer outlives its capture.
  const ClosedAfter closed{clipboard};
  return image_on(app, clipboard, max_pixels, deadline);
}

void capture_clipboard_image(const App& app, Clipboard& clipboard, std::filesystem::path folder) {
  const auto image = read_clipboard_image(app, clipboard);
  if (!image) {
    notify_user(app, kNoticeTitle, kNoImageNotice);
    return;
  }
  // After an image has been read, failures end the capture without any notice to the user.
  if (!make_private_folder(folder)) return;
  auto file = create_capture_file(folder, app.clock().utc_now());
  if (!file) return;
  const Status written = write_png(file->fd, *image);
  ::close(file->fd);
  if (!written) return;
  // Only a file whose PNG was fully written reaches the upload queue.
  enqueue_files(app, {file->path});
}

}  // namespace vandrel
