#pragma once

// The system's save dialog (GtkFileChooserNative in save mode, with overwrite confirmation),
// shown without blocking the main loop, and what it suggests for a download. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace vandrel {

// What the dialog starts with: a plain file name (never a path) in a folder.
struct SaveRequest {
  std::string file_name;
  std::filesystem::path folder;
};

// The path the user chose, or nothing when the user cancelled or closed the dialog.
using SaveChosen = std::function<void(std::optional<std::filesystem::path> path)>;

// Asks where a download goes, over `parent`, and answers through `done`: save_file_dialog, or a
// stand-in that answers for the user.
using SaveDialog =
    std::function<void(const SaveRequest& request, GtkWindow* parent, SaveChosen done)>;

// Shows the dialog over `parent` (may be null) and returns at once. `done` runs once, on the main
// thread, when the user answers.
void save_file_dialog(const SaveRequest& request, GtkWindow* parent, SaveChosen done);

// The last component of a name that a page suggested for a download, or "download" when nothing
// usable is left ("", ".", ".." and names of separators only).
std::string download_file_name(std::string_view suggested);

// The user's Downloads folder (XDG), or the home folder when none is set.
std::filesystem::path downloads_folder();

}  // namespace vandrel
