/*
 * Shows the system's folder chooser and passes its single answer to the caller's callback. The
 * callback travels to the response handler inside a heap-allocated Pending. The handler takes
 * ownership of it and frees it, and also drops the dialog's last reference.
 */
#include "platform/linux/folder_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace vandrel {

namespace {

struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owns what pick_folder_dialog allocated, so it is freed on every path out of the handler.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) folder = path;
    g_free(path);
  }
  // One answer per dialog: the handler goes with it.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_response), data);
  // The reference from gtk_file_chooser_native_new, dropped before done runs.
  g_object_unref(dialog);
  pending->done(std::move(folder));
}

}  // namespace

void pick_folder_dialog(std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vandrel
