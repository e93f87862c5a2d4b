#pragma once

// The settings file config.json in the configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vandrel {

class App;

struct AppConfig {
  std::string api_base;
  std::string api_key_header;
  std::string upload_field;
  std::vector<std::string> watch_folders;
  bool autostart = true;

  bool operator==(const AppConfig&) const = default;
};

enum class ConfigField { kApiBase, kApiKeyHeader, kUploadField, kWatchFolders, kAutostart };

AppConfig default_config();

// The field a member name sets: an exact, byte-for-byte match of the field's name, else none.
std::optional<ConfigField> visit_config_field(std::string_view name);

// Reads settings from JSON text by the rules of config.json: an object of fields (unknown members
// skipped, a field named twice or a value of the wrong type refused, missing fields defaulted)
// or an array of the fields in order. The error text names the record "struct AppConfig".
Result<AppConfig> read_app_config(std::string_view json_text);

// The full path of config.json. Throws FatalError("no app config dir") without a roaming folder.
std::filesystem::path config_path(const App& app);

// The stored settings; the defaults when the file is missing or not valid in any way.
AppConfig load_config(const App& app);

// Replaces config.json with `config`, atomically. A file that is not valid settings is kept as
// config.json.damaged first; one that exists but cannot be read is left alone and the save fails.
Status save_config(const App& app, const AppConfig& config);

}  // namespace vandrel
