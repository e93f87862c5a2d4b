#pragma once

// What the program hands its desktop shell to show and to guard: its own local pages and the
// scripts injected into them, the default window icon, and the rule that admits a page's call to
// the bridge. The program fills it in from what its build fixes; the shell keeps it, unchanged,
// until the process ends.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"
#include "util/result.h"

namespace vandrel {

// The page that makes a call to the bridge.
struct PageCallSource {
  // Served by the program itself (its local pages); every other page is remote.
  bool local = false;
  // The page's address.
  std::string_view url;
  // The label of the window that shows it.
  std::string_view window_label;
};

struct ShellContent {
  // The bytes of the local page at exactly `path` (such as "/settings.html"), or nothing.
  std::function<std::optional<std::string>(const std::string& path)> page;
  // Injected at document start into the local pages, in order.
  std::vector<std::string> page_scripts;
  // The windows' and the tray's icon when they name none.
  std::optional<Icon> default_window_icon;
  // Admits `command` from `source`: true for one of the program's own commands, which goes to
  // the shell's command handler, false for a command of the shell itself; an error is the text
  // the call is refused with. Called on the main thread.
  std::function<Result<bool>(std::string_view command, const PageCallSource& source)> admit_call;
};

}  // namespace vandrel
