#include "platform/linux/save_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace vandrel {

namespace {

struct Pending {
  SaveChosen done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path != nullptr) chosen = std::filesystem::path(path);
    g_free(path);
  }
  // One answer per dialog: the handler goes with it.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_response), data);
  // Released only once this emission has returned: released inside it, GTK's chooser is freed with
  // a timer that it set for the name still due, which then runs on the freed widget.
  g_idle_add(
      [](gpointer native) -> gboolean {
        g_object_unref(native);
        return G_SOURCE_REMOVE;
      },
      dialog);
  pending->done(std::move(chosen));
}

}  // namespace

void save_file_dialog(const SaveRequest& request, GtkWindow* parent, SaveChosen done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::string download_file_name(std::string_view suggested) {
  const size_t slash = suggested.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "download";
  return std::string(name);
}

std::filesystem::path downloads_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return g_get_home_dir();
}

}  // namespace vandrel
