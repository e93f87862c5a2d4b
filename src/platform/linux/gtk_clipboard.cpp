/*
 * Reads PNG or BMP image data from the desktop clipboard for capture threads, keeping one open
 * state per calling thread in open_. On an X display, each thread gets its own X11Selection
 * connection from open() and reads through it directly. Otherwise every step is posted to the GTK
 * main loop through ask_main_loop and awaited through a future until the caller's deadline. Every
 * posted request is counted in the shared unanswered_ counter from posting until GTK answers, even
 * if the caller stopped waiting, and open() refuses while that count is above zero. Callers go
 * open, then offers and read, then close, all on the same thread.
 */
#include "platform/linux/gtk_clipboard.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>

#include "platform/linux/gtk_loop.h"
#include "platform/linux/x11_selection.h"

namespace vandrel {

namespace {

constexpr const char* kPngTarget = "image/png";
constexpr const char* kBmpTarget = "image/bmp";
constexpr size_t kBmpFileHeaderSize = 14;

using Deadline = std::chrono::steady_clock::time_point;

// The answer to one request handed to the main loop, counted as unanswered until it comes.
template <class T>
struct Answer {
  // Fulfilled exactly once through give. The caller's future may already have been dropped when
  // that happens.
  std::promise<T> promise;
  std::shared_ptr<std::atomic<int>> unanswered;

  // Sets the value before dropping the count, so a zero count means every answer has been given.
  void give(T value) {
    promise.set_value(std::move(value));
    unanswered->fetch_sub(1);
  }
};

using TargetsAnswer = Answer<std::vector<GdkAtom>>;
using ContentsAnswer = Answer<std::optional<std::vector<uint8_t>>>;

// Runs `ask` with a new answer on the main loop; the answer's future, or nothing once the loop
// has ended.
template <class T, class Ask>
std::optional<std::future<T>> ask_main_loop(GtkLoop& loop,
                                            const std::shared_ptr<std::atomic<int>>& unanswered,
                                            Ask ask) {
  // Shared between the posted task and GTK's callback, so it lives until GTK answers, however long
  // the waiter waited.
  auto answer = std::make_shared<Answer<T>>();
  answer->unanswered = unanswered;
  auto future = answer->promise.get_future();
  // Counted before posting: on the main thread, the task could answer and decrement before a later
  // increment.
  unanswered->fetch_add(1);
  // A refused post never runs, so the count it took is given back here.
  if (!loop.post([answer, ask] { ask(answer); })) {
    unanswered->fetch_sub(1);
    return std::nullopt;
  }
  return future;
}

template <class T>
bool ready_by(const std::future<T>& future, Deadline deadline) {
  return future.wait_until(deadline) == std::future_status::ready;
}

// The name of GDK's X display, or nothing when GDK runs on another backend.
void display_name(std::shared_ptr<Answer<std::optional<std::string>>> answer) {
  GdkDisplay* gdk = gdk_display_get_default();
  answer->give(gdk != nullptr && GDK_IS_X11_DISPLAY(gdk)
                   ? std::optional<std::string>(gdk_display_get_name(gdk))
                   : std::nullopt);
}

void request_targets(std::shared_ptr<TargetsAnswer> pending) {
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
        // The heap copy of the shared pointer, made in request_targets, is released here once GTK
        // calls back.
        std::unique_ptr<std::shared_ptr<TargetsAnswer>> answer(
            static_cast<std::shared_ptr<TargetsAnswer>*>(data));
        (*answer)->give(std::vector<GdkAtom>(targets, targets + (targets ? count : 0)));
      },
      new std::shared_ptr<TargetsAnswer>(std::move(pending)));
}

void request_contents(const char* target, std::shared_ptr<ContentsAnswer> pending) {
  gtk_clipboard_request_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string(target),
      [](GtkClipboard*, GtkSelectionData* data, gpointer pointer) {
        std::unique_ptr<std::shared_ptr<ContentsAnswer>> answer(
            static_cast<std::shared_ptr<ContentsAnswer>*>(pointer));
        // A null selection or a negative length (GTK reports -1 when the transfer failed) means no
        // data, not an empty image.
        const guchar* bytes = data != nullptr ? gtk_selection_data_get_data(data) : nullptr;
        const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
        if (bytes == nullptr || length < 0)
          (*answer)->give(std::nullopt);
        else
          (*answer)->give(std::vector<uint8_t>(bytes, bytes + length));
      },
      new std::shared_ptr<ContentsAnswer>(std::move(pending)));
}

}  // namespace

GtkClipboardReader::GtkClipboardReader(GtkLoop& loop) : loop_(loop) {}

GtkClipboardReader::~GtkClipboardReader() = default;

bool GtkClipboardReader::open(Clock::Duration time_left) {
  // One deadline covers both the display query and the targets query: e.g. 200 ms left with 150
  // spent on the first leaves 50 for the second.
  const Deadline deadline = std::chrono::steady_clock::now() + time_left;
  // GTK still reads for a capture that gave up waiting: another read would be a second transfer.
  if (unanswered_->load() > 0) return false;
  auto display = ask_main_loop<std::optional<std::string>>(loop_, unanswered_, display_name);
  if (!display || !ready_by(*display, deadline)) return false;
  Opened opened;
  // A display name means X: targets are read on a fresh connection of this capture's own, off the
  // main loop.
  if (const auto name = display->get()) {
    opened.x11 = X11Selection::connect(*name);
    if (opened.x11 == nullptr) return false;
    const xcb_atom_t png = opened.x11->atom(kPngTarget), bmp = opened.x11->atom(kBmpTarget);
    for (const xcb_atom_t target : opened.x11->targets(deadline)) {
      opened.png = opened.png || target == png;
      opened.bmp = opened.bmp || target == bmp;
    }
  } else {
    // No X display: GTK on the main thread lists the targets.
    auto targets = ask_main_loop<std::vector<GdkAtom>>(loop_, unanswered_, request_targets);
    if (!targets) return false;
    // Targets that do not come in time offer nothing.
    if (ready_by(*targets, deadline)) {
      for (const GdkAtom target : targets->get()) {
        opened.png = opened.png || target == gdk_atom_intern_static_string(kPngTarget);
        opened.bmp = opened.bmp || target == gdk_atom_intern_static_string(kBmpTarget);
      }
    }
  }
  // Keyed by thread, and only ever replaced or erased by that same thread, so reads and close find
  // their own state.
  std::lock_guard lock(mutex_);
  open_[std::this_thread::get_id()] = std::move(opened);
  return true;
}

bool GtkClipboardReader::offers(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(std::this_thread::get_id());
  // No entry: open never succeeded on this thread, or close has run.
  if (it == open_.end()) return false;
  return format == ClipboardFormat::kPng ? it->second.png : it->second.bmp;
}

Result<std::vector<uint8_t>> GtkClipboardReader::read(ClipboardFormat format, size_t max_bytes,
                                                      Clock::Duration time_left) {
  const Deadline deadline = std::chrono::steady_clock::now() + time_left;
  const bool png = format == ClipboardFormat::kPng;
  // The bitmap comes as a BMP file: its file header, then the bitmap itself.
  const size_t selection_bound = png ? max_bytes : max_bytes + kBmpFileHeaderSize;
  X11Selection* x11 = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(std::this_thread::get_id());
    // The pointer stays usable after the lock is released: only this thread's own open or close
    // replace or erase its entry.
    if (it != open_.end()) x11 = it->second.x11.get();
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (x11 != nullptr) {
    auto read = x11->read(x11->atom(png ? kPngTarget : kBmpTarget), selection_bound, deadline);
    if (!read) return make_error(read.error());
    bytes = std::move(*read);
  } else {
    auto contents = ask_main_loop<std::optional<std::vector<uint8_t>>>(
        loop_, unanswered_,
        [png](auto answer) { request_contents(png ? kPngTarget : kBmpTarget, std::move(answer)); });
    if (!contents) return make_error("the clipboard cannot be read: the event loop has ended");
    if (!ready_by(*contents, deadline))
      return make_error("the clipboard's owner did not answer in time");
    bytes = contents->get();
    if (!bytes) return make_error("the clipboard's image could not be read");
    // GTK has already read everything by now; the bound only rejects the result, it cannot stop
    // the transfer.
    if (bytes->size() > selection_bound) return make_error("the clipboard's data is too large");
  }
  if (png) return std::move(*bytes);
  // A BMP file starts with "BM"; anything shorter than its header or not starting that way is
  // refused.
  if (bytes->size() < kBmpFileHeaderSize || (*bytes)[0] != 'B' || (*bytes)[1] != 'M')
    return make_error("the clipboard's bitmap is not a BMP file");
  return std::vector<uint8_t>(bytes->begin() + kBmpFileHeaderSize, bytes->end());
}

void GtkClipboardReader::close() {
  // Declared before the lock, so the connection is destroyed after the lock is released, outside
  // the mutex.
  std::unique_ptr<X11Selection> connection;
  std::lock_guard lock(mutex_);
  const auto it = open_.find(std::this_thread::get_id());
  if (it == open_.end()) return;
  connection = std::move(it->second.x11);
  open_.erase(it);
}

}  // namespace vandrel
