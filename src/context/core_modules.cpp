/*
 * Holds constant tables of each core module's default command names, and the key form under which
 * pages call them. All storage is constexpr arrays of string_view, so core_modules() returns views
 * that last the whole program and allocates nothing. Both the access table and the permission
 * manifests iterate core_modules(). A name added here is therefore granted to the local windows
 * and also gets an allow- permission.
 */
#include "context/core_modules.h"

namespace vandrel {
namespace {

using Names = const std::string_view[];

constexpr Names kPath = {"basename", "dirname",   "extname", "is_absolute",
                         "join",     "normalize", "resolve", "resolve_directory"};
constexpr Names kEvent = {"emit", "emit_to", "listen", "unlisten"};
constexpr Names kWindow = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
constexpr Names kWebview = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                            "webview_size"};
// kShellVersionCommand puts the shell's own version command among the app module's defaults, under
// the key "plugin:app|vandrel_shell_version".
constexpr Names kApp = {"bundle_type",        "identifier",      "name",
                        "register_listener",  "remove_listener", "supports_multiple_windows",
                        kShellVersionCommand, "version"};
constexpr Names kImage = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Names kResources = {"close"};
// 22 menu commands.
constexpr Names kMenu = {"append",
                         "create_default",
                         "get",
                         "insert",
                         "is_checked",
                         "is_enabled",
                         "items",
                         "new",
                         "popup",
                         "prepend",
                         "remove",
                         "remove_at",
                         "set_accelerator",
                         "set_as_app_menu",
                         "set_as_help_menu_for_nsapp",
                         "set_as_window_menu",
                         "set_as_windows_menu_for_nsapp",
                         "set_checked",
                         "set_enabled",
                         "set_icon",
                         "set_text",
                         "text"};
// 12 tray commands.
constexpr Names kTray = {"get_by_id",
                         "new",
                         "remove_by_id",
                         "set_icon",
                         "set_icon_as_template",
                         "set_icon_with_as_template",
                         "set_menu",
                         "set_show_menu_on_left_click",
                         "set_temp_dir_path",
                         "set_title",
                         "set_tooltip",
                         "set_visible"};

// Nine modules holding 92 commands in all (8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12). Both consumers
// store their results in ordered maps, so this order does not decide their key order.
constexpr CoreModule kModules[] = {
    {"path", kPath},           {"event", kEvent}, {"window", kWindow},
    {"webview", kWebview},     {"app", kApp},     {"image", kImage},
    {"resources", kResources}, {"menu", kMenu},   {"tray", kTray},
};

}  // namespace

// The array converts to a span over its nine entries without copying.
std::span<const CoreModule> core_modules() { return kModules; }

// For example, ("window", "title") gives "plugin:window|title", which admit_page_call's prefix
// test treats as a shell command.
std::string command_key(std::string_view module, std::string_view command) {
  std::string key = "plugin:";
  key.append(module).append("|").append(command);
  return key;
}

}  // namespace vandrel
