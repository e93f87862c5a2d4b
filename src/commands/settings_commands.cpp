#include "commands/settings_commands.h"

#include <cstdint>
#include <optional>

#include "activity/activity_log.h"
#include "app/app.h"
#include "app/shared_state.h"
#include "commands/recent_activity.h"
#include "credentials/api_key_store.h"
#include "pairing/disconnect.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace vandrel {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the white space code point that starts at `at`, or 0 when there is none; an
// ill-formed sequence is not white space, so the text stays as it is from there.
size_t white_space_length(std::string_view text, size_t at) {
  const CodePoint code_point = read_code_point(text, at);
  return code_point.valid && is_white_space(code_point.value) ? code_point.length : 0;
}

void wake(const DaemonHandle& daemon) {
  // A watcher that has ended cannot be woken; nothing more to do.
  (void)daemon.wake_tx.send(Wake{});
}

}  // namespace

std::string settings_view_json(const SettingsView& view) {
  std::string out = "{\"api_base\":" + json_string_text(view.api_base);
  out += ",\"api_key_header\":" + json_string_text(view.api_key_header);
  out += ",\"upload_field\":" + json_string_text(view.upload_field);
  out += ",\"watch_folders\":[";
  for (size_t i = 0; i < view.watch_folders.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string_text(view.watch_folders[i]);
  }
  out += "],\"autostart\":";
  out += view.autostart ? "true" : "false";
  out += ",\"has_api_key\":";
  out += view.has_api_key ? "true}" : "false}";
  return out;
}

SettingsView get_settings(App& app) {
  AppConfig config = load_config(app);
  const bool has_key = read_api_key(app).has_value();
  return SettingsView{.api_base = std::move(config.api_base),
                      .api_key_header = std::move(config.api_key_header),
                      .upload_field = std::move(config.upload_field),
                      .watch_folders = std::move(config.watch_folders),
                      .autostart = config.autostart,
                      .has_api_key = has_key};
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const size_t length = white_space_length(text, 0);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const size_t length = white_space_length(text, start);
    if (length == 0 || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

Status save_api_key(App& app, const DaemonHandle& daemon, std::string_view key) {
  const std::string_view trimmed = trim_white_space(key);
  if (trimmed.empty()) return make_error(kEmptyKeyText);
  if (auto stored = store_api_key(app, trimmed); !stored) return stored;
  wake(daemon);
  return {};
}

Status save_settings(App& app, const DaemonHandle& daemon, const AppConfig& config) {
  if (auto saved = save_config(app, config); !saved) return saved;
  // The entry follows the saved choice on every save; a failure there does not undo the save.
  (void)(config.autostart ? app.shell().enable_autostart() : app.shell().disable_autostart());
  wake(daemon);
  return {};
}

Status delete_api_key(App& app, const DaemonHandle& daemon) {
  if (std::optional<std::string> key = read_api_key(app)) {
    app.runtime().spawn([&app, key = std::move(*key)] { revoke_remote_key(app, key); });
  }
  if (auto erased = erase_api_key(app); !erased) return erased;
  wake(daemon);
  return {};
}

nlohmann::json get_recent_activity(App& app) {
  nlohmann::json list = nlohmann::json::array();
  read_activity_log(app, [&list](std::string_view log) { list = recent_activity(log); });
  return list;
}

}  // namespace vandrel
