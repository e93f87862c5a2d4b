/*
 * Builds the tray item. create checks the icon, encodes its RGBA pixels as PNG through a GdkPixbuf
 * and writes them under icon_dir. It then makes the indicator, which finds the icon by name in
 * that folder, and a GTK menu of the TrayMenu's items. Each item's activate signal carries an Item
 * holding the tray and the item id, and activation passes that id to on_menu_.
 */
#include "platform/linux/app_indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace vandrel {

// Handed to a signal handler as its data; items_ owns every one, so the pointer stays valid while
// the tray lives.
struct AppIndicatorTray::Item {
  AppIndicatorTray* tray;
  std::string id;
};

std::filesystem::path user_runtime_dir() { return g_get_user_runtime_dir(); }

Result<std::unique_ptr<AppIndicatorTray>> AppIndicatorTray::create(
    TrayOptions options, const std::filesystem::path& icon_dir) {
  const auto& icon = options.icon;
  const int width = static_cast<int>(icon.width);
  const int height = static_cast<int>(icon.height);
  // The buffer must hold four bytes per pixel: a 2 by 2 icon needs exactly 16 bytes.
  if (width <= 0 || height <= 0 || icon.rgba.size() != static_cast<size_t>(width) * height * 4)
    return make_error("the tray icon's image is not RGBA of its size");
  // Only this shell's TrayMenu is accepted, since its items' options give the GTK labels, enabled
  // states and ids.
  const auto* menu = dynamic_cast<const TrayMenu*>(options.menu.get());
  if (menu == nullptr) return make_error("the tray icon has no menu of this shell");
  std::unique_ptr<AppIndicatorTray> tray(new AppIndicatorTray());
  tray->on_menu_ = std::move(options.on_menu_event);

  // The indicator is given the name without ".png" and the folder, and it looks the file up there.
  const std::string icon_name = options.id + "-tray";
  tray->icon_file_ = icon_dir / (icon_name + ".png");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Eight bits per channel with alpha, each row width * 4 bytes long, matching the size check
  // above.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  // The pixbuf keeps its own reference to the bytes, so dropping this one here leaves the pixels
  // alive.
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize png_size = 0;
  GError* error = nullptr;
  bool written = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  // Written whole or not at all, so a tray host never reads half an icon.
  if (written)
    written =
        g_file_set_contents(tray->icon_file_.c_str(), png, static_cast<gssize>(png_size), &error);
  g_free(png);
  if (!written) {
    std::string text = "cannot write the tray icon " + tray->icon_file_.string() + ": " +
                       (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return make_error(std::move(text));
  }

  tray->indicator_ =
      app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (tray->indicator_ == nullptr) return make_error("cannot create the tray icon");
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& entry : menu->items()) {
    const MenuItemOptions& item_options = entry->options();
    GtkWidget* item = gtk_menu_item_new_with_label(item_options.text.c_str());
    gtk_widget_set_sensitive(item, item_options.enabled);
    // Each Item is held through a unique_ptr, so its address stays fixed when items_ grows.
    tray->items_.push_back(std::make_unique<Item>(Item{tray.get(), item_options.id}));
    // The capture-less lambda converts to a plain function pointer, as a GLib signal needs.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* chosen = static_cast<Item*>(data);
                       if (chosen->tray->on_menu_) chosen->tray->on_menu_(chosen->id);
                     }),
                     tray->items_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
    gtk_widget_show(item);
  }
  app_indicator_set_menu(tray->indicator_, GTK_MENU(gtk_menu));
  // The title stands in for a tooltip, as set_tooltip also sets.
  app_indicator_set_title(tray->indicator_, options.tooltip.c_str());
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
}

Status AppIndicatorTray::set_tooltip(const std::string& text) {
  app_indicator_set_title(indicator_, text.c_str());
  return {};
}

}  // namespace vandrel
