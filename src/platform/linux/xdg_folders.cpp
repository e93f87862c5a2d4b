#include "platform/linux/xdg_folders.h"

#include <glib.h>

namespace vandrel {

namespace {

std::optional<std::filesystem::path> folder(const char* path) {
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

KnownFolders xdg_known_folders() {
  return KnownFolders{
      .roaming_data = folder(g_get_user_config_dir()),
      .local_data = folder(g_get_user_data_dir()),
      .desktop = folder(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)),
  };
}

}  // namespace vandrel
