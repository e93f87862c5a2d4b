/*
 * Moves the context into one shared, read-only holder that the content's functions capture, so
 * pages and the access table are read from that copy for as long as any function is kept. Scripts
 * and the icon's pixels are copied out at once; pages are looked up on each call.
 */
#include "main/shell_content.h"

#include <memory>
#include <utility>

namespace vandrel {

ShellContent shell_content(AppContext context) {
  const auto kept = std::make_shared<const AppContext>(std::move(context));
  ShellContent content;
  content.page = [kept](const std::string& path) -> std::optional<std::string> {
    if (!kept->page_assets) return std::nullopt;
    return kept->page_assets->lookup(path);
  };
  if (kept->page_scripts)
    for (const auto script : *kept->page_scripts) content.page_scripts.emplace_back(script);
  if (const auto& icon = kept->default_window_icon)
    content.default_window_icon = Icon{
        icon->width, icon->height, std::vector<uint8_t>(icon->pixels.begin(), icon->pixels.end())};
  content.admit_call = [kept](std::string_view command,
                              const PageCallSource& source) -> Result<bool> {
    const auto admitted = admit_page_call(kept->access.table, command,
                                          PageCaller{.local = source.local,
                                                     .url = source.url,
                                                     .window_label = source.window_label,
                                                     .webview_label = source.window_label});
    // An access failure becomes an error; otherwise the answer says whether the command is the
    // program's own.
    if (!admitted.ok()) return make_error(admitted.error());
    return admitted->own_command;
  };
  return content;
}

}  // namespace vandrel
