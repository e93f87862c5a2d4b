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

using TargetsPromise = std::promise<std::vector<GdkAtom>>;
// The name of GDK's X display, or nothing when GDK runs on another backend.
using DisplayPromise = std::promise<std::optional<std::string>>;
using ContentsPromise = std::promise<std::optional<std::vector<uint8_t>>>;

void request_targets(std::shared_ptr<TargetsPromise> promise) {
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
        std::unique_ptr<std::shared_ptr<TargetsPromise>> answer(
            static_cast<std::shared_ptr<TargetsPromise>*>(data));
        (*answer)->set_value(std::vector<GdkAtom>(targets, targets + (targets ? count : 0)));
      },
      new std::shared_ptr<TargetsPromise>(std::move(promise)));
}

void request_contents(const char* target, std::shared_ptr<ContentsPromise> promise) {
  gtk_clipboard_request_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string(target),
      [](GtkClipboard*, GtkSelectionData* data, gpointer pointer) {
        std::unique_ptr<std::shared_ptr<ContentsPromise>> answer(
            static_cast<std::shared_ptr<ContentsPromise>*>(pointer));
        const guchar* bytes = data != nullptr ? gtk_selection_data_get_data(data) : nullptr;
        const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
        if (bytes == nullptr || length < 0)
          (*answer)->set_value(std::nullopt);
        else
          (*answer)->set_value(std::vector<uint8_t>(bytes, bytes + length));
      },
      new std::shared_ptr<ContentsPromise>(std::move(promise)));
}

}  // namespace

GtkClipboardReader::GtkClipboardReader(GtkLoop& loop) : loop_(loop) {}

GtkClipboardReader::~GtkClipboardReader() = default;

bool GtkClipboardReader::open() {
  auto display = std::make_shared<DisplayPromise>();
  auto display_name = display->get_future();
  if (!loop_.post([display] {
        GdkDisplay* gdk = gdk_display_get_default();
        display->set_value(gdk != nullptr && GDK_IS_X11_DISPLAY(gdk)
                               ? std::optional<std::string>(gdk_display_get_name(gdk))
                               : std::nullopt);
      }))
    return false;
  Opened opened;
  if (const auto name = display_name.get()) {
    opened.x11 = X11Selection::connect(*name);
    if (opened.x11 == nullptr) return false;
    const xcb_atom_t png = opened.x11->atom(kPngTarget), bmp = opened.x11->atom(kBmpTarget);
    for (const xcb_atom_t target : opened.x11->targets()) {
      opened.png = opened.png || target == png;
      opened.bmp = opened.bmp || target == bmp;
    }
  } else {
    auto answer = std::make_shared<TargetsPromise>();
    auto targets = answer->get_future();
    if (!loop_.post([answer] { request_targets(answer); })) return false;
    for (const GdkAtom target : targets.get()) {
      opened.png = opened.png || target == gdk_atom_intern_static_string(kPngTarget);
      opened.bmp = opened.bmp || target == gdk_atom_intern_static_string(kBmpTarget);
    }
  }
  std::lock_guard lock(mutex_);
  open_[std::this_thread::get_id()] = std::move(opened);
  return true;
}

bool GtkClipboardReader::offers(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(std::this_thread::get_id());
  if (it == open_.end()) return false;
  return format == ClipboardFormat::kPng ? it->second.png : it->second.bmp;
}

Result<std::vector<uint8_t>> GtkClipboardReader::read(ClipboardFormat format, size_t max_bytes) {
  const bool png = format == ClipboardFormat::kPng;
  // The bitmap comes as a BMP file: its file header, then the bitmap itself.
  const size_t selection_bound = png ? max_bytes : max_bytes + kBmpFileHeaderSize;
  X11Selection* x11 = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(std::this_thread::get_id());
    if (it != open_.end()) x11 = it->second.x11.get();
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (x11 != nullptr) {
    auto read = x11->read(x11->atom(png ? kPngTarget : kBmpTarget), selection_bound);
    if (!read) return make_error(read.error());
    bytes = std::move(*read);
  } else {
    auto answer = std::make_shared<ContentsPromise>();
    auto contents = answer->get_future();
    if (!loop_.post([answer, png] { request_contents(png ? kPngTarget : kBmpTarget, answer); }))
      return make_error("the clipboard cannot be read: the event loop has ended");
    bytes = contents.get();
    if (!bytes) return make_error("the clipboard's image could not be read");
    if (bytes->size() > selection_bound) return make_error("the clipboard's data is too large");
  }
  if (png) return std::move(*bytes);
  if (bytes->size() < kBmpFileHeaderSize || (*bytes)[0] != 'B' || (*bytes)[1] != 'M')
    return make_error("the clipboard's bitmap is not a BMP file");
  return std::vector<uint8_t>(bytes->begin() + kBmpFileHeaderSize, bytes->end());
}

void GtkClipboardReader::close() {
  std::unique_ptr<X11Selection> connection;
  std::lock_guard lock(mutex_);
  const auto it = open_.find(std::this_thread::get_id());
  if (it == open_.end()) return;
  connection = std::move(it->second.x11);
  open_.erase(it);
}

}  // namespace vandrel
