#include "commands/folder_picker.h"

#include "app/app.h"
#include "platform/shell.h"
#include "util/utf8.h"

namespace vandrel {

std::optional<std::string> pick_folder(App& app) {
  auto sender = std::make_shared<OneShot<std::optional<std::filesystem::path>>>();
  auto outcome = sender->answer();
  app.shell().pick_folder([sender](std::optional<std::filesystem::path> folder) {
    deliver_picked_folder(sender, std::move(folder));
  });
  // From here the dialog service holds the only sender; dropping it unsent ends the wait.
  sender.reset();
  std::optional<std::optional<std::filesystem::path>> picked = outcome.get();
  if (!picked || !*picked) return std::nullopt;
  return decode_utf8_lossy((**picked).native());
}

void deliver_picked_folder(const PickedFolderSender& sender,
                           std::optional<std::filesystem::path> folder) {
  sender->send(std::move(folder));
}

}  // namespace vandrel
