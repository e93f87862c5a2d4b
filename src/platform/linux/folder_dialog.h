#pragma once

// The system's folder chooser (GtkFileChooserNative in folder mode, no title, start folder or
// filter), shown without blocking the main loop. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace vandrel {

// Shows the chooser and returns at once. `done` runs once, on the main thread, with the chosen
// folder's full path, or nothing when the user cancels or closes the chooser.
void pick_folder_dialog(std::function<void(std::optional<std::string>)> done);

}  // namespace vandrel
