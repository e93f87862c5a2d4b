/*
 * Locates, loads and saves config.json. load_config falls back to default_config whenever the file
 * cannot be read or parsed. save_config first makes the containing folder private, then replaces
 * the file atomically. It passes read_app_config as the test that decides whether the current file
 * is set aside.
 */
#include "config/config.h"

#include "app/app.h"
#include "app/build_settings.h"
#include "config/config_json.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/private_files.h"
#include "util/read_file.h"

namespace vandrel {

AppConfig default_config() {
  return AppConfig{
      .api_base = build::kDefaultApiBase,
      .api_key_header = "authorization",
      .upload_field = "files",
      .watch_folders = {},
      .autostart = true,
  };
}

std::optional<ConfigField> visit_config_field(std::string_view name) {
  if (name == "api_base") return ConfigField::kApiBase;
  if (name == "api_key_header") return ConfigField::kApiKeyHeader;
  if (name == "upload_field") return ConfigField::kUploadField;
  if (name == "watch_folders") return ConfigField::kWatchFolders;
  if (name == "autostart") return ConfigField::kAutostart;
  return std::nullopt;
}

std::filesystem::path config_path(const App& app) {
  auto dir = app.config_dir();
  // This throws instead of returning an error, so every load and save stops here when there is no
  // config folder.
  if (!dir) throw FatalError("no app config dir");
  return *dir / "config.json";
}

AppConfig load_config(const App& app) {
  auto text = read_file(config_path(app));
  // A missing file and an unreadable one alike give the defaults, not an error.
  if (!text) return default_config();
  auto config = read_app_config(*text);
  if (!config) return default_config();
  return std::move(config).value();
}

Status save_config(const App& app, const AppConfig& config) {
  const auto path = config_path(app);
  if (auto folder = make_private_folder(path.parent_path()); !folder) return folder;
  // A file with one typo still holds the user's folders: it is kept beside the new one.
  return replace_file_keeping_damaged(path, app_config_text(config), [](std::string_view current) {
    // The current file is judged by the same reader loading uses, so a file that load_config would
    // ignore is the one set aside.
    return read_app_config(current).ok();
  });
}

}  // namespace vandrel
