#pragma once

// The settings page's folder picker: the dialog runs on a thread of its own, and its outcome
// comes back to the waiting command through a one-shot hand-over.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pairing/main_thread.h"

namespace vandrel {

class App;

// Carries the dialog's outcome, a folder or a cancel, once; gone unsent means no outcome.
using PickedFolderSender = std::shared_ptr<OneShot<std::optional<std::filesystem::path>>>;

// Opens the folder dialog and waits for it, as long as it stays open (run it in a task). Gives
// the chosen folder as text (parts that are not UTF-8 as U+FFFD), or none when the user
// cancelled or the dialog could not be shown or ended without an outcome.
std::optional<std::string> pick_folder(App& app);

// The dialog's completion routine, on the dialog's thread: hands the outcome over. When nobody
// waits any more it is dropped.
void deliver_picked_folder(const PickedFolderSender& sender,
                           std::optional<std::filesystem::path> folder);

}  // namespace vandrel
