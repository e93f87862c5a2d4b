#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>

#include "platform/linux/gtk_loop.h"

namespace vandrel {

namespace {

constexpr const char* kPngTarget = "image/png";
constexpr const char* kBmpTarget = "image/bmp";
constexpr size_t kBmpFileHeaderSize = 14;

using TargetsPromise = std::promise<std::vector<GdkAtom>>;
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

bool GtkClipboardReader::open() {
  auto answer = std::make_shared<TargetsPromise>();
  auto targets = answer->get_future();
  if (!loop_.post([answer] { request_targets(answer); })) return false;
  Offered offered;
  for (const GdkAtom target : targets.get()) {
    offered.png = offered.png || target == gdk_atom_intern_static_string(kPngTarget);
    offered.bmp = offered.bmp || target == gdk_atom_intern_static_string(kBmpTarget);
  }
  std::lock_guard lock(mutex_);
  open_[std::this_thread::get_id()] = offered;
  return true;
}

bool GtkClipboardReader::offers(ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(std::this_thread::get_id());
  if (it == open_.end()) return false;
  return format == ClipboardFormat::kPng ? it->second.png : it->second.bmp;
}

Result<std::vector<uint8_t>> GtkClipboardReader::read(ClipboardFormat format) {
  const bool png = format == ClipboardFormat::kPng;
  auto answer = std::make_shared<ContentsPromise>();
  auto contents = answer->get_future();
  if (!loop_.post([answer, png] { request_contents(png ? kPngTarget : kBmpTarget, answer); }))
    return make_error("the clipboard cannot be read: the event loop has ended");
  auto bytes = contents.get();
  if (!bytes) return make_error("the clipboard's image could not be read");
  if (png) return std::move(*bytes);
  // A BMP file is its 14-byte file header, then the bitmap as the clipboard's bitmap form holds it.
  if (bytes->size() < kBmpFileHeaderSize || (*bytes)[0] != 'B' || (*bytes)[1] != 'M')
    return make_error("the clipboard's bitmap is not a BMP file");
  return std::vector<uint8_t>(bytes->begin() + kBmpFileHeaderSize, bytes->end());
}

void GtkClipboardReader::close() {
  std::lock_guard lock(mutex_);
  open_.erase(std::this_thread::get_id());
}

}  // namespace vandrel
