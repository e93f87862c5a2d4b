#pragma once

// The settings page's commands.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/result.h"

namespace vandrel {

class App;
struct DaemonHandle;

inline constexpr const char* kEmptyKeyText = "המפתח ריק";

// What the settings page shows: the stored settings and whether a key is stored (never the key).
struct SettingsView {
  std::string api_base;
  std::string api_key_header;
  std::string upload_field;
  std::vector<std::string> watch_folders;
  bool autostart = true;
  bool has_api_key = false;
};

// Compact JSON with the fields in their declared order.
std::string settings_view_json(const SettingsView& view);

SettingsView get_settings(App& app);

// `text` without Unicode white space at either end (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). `text` is UTF-8.
std::string_view trim_white_space(std::string_view text);

// Stores the trimmed key ("המפתח ריק" when nothing is left) and wakes the folder watcher.
Status save_api_key(App& app, const DaemonHandle& daemon, std::string_view key);

// Writes `config` as received, switches the sign-in autostart entry to `config.autostart`
// (its result ignored) and wakes the folder watcher. A failed write does neither.
Status save_settings(App& app, const DaemonHandle& daemon, const AppConfig& config);

// Starts the key's revocation on the service (as read, before the erase), erases it here and
// wakes the folder watcher. Without a stored key nothing is revoked and the erase's error is
// answered.
Status delete_api_key(App& app, const DaemonHandle& daemon);

// The last 50 lines of the activity log as parsed JSON values, newest first: a JSON array.
nlohmann::json get_recent_activity(App& app);

}  // namespace vandrel
