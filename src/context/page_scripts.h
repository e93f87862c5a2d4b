#pragma once

// The scripts that the shell injects at document start into local pages, in this order:
//   1. our shell's global script interface: window.__VANDREL__, whose section `core` holds
//      invoke(cmd, args) -> Promise, plus one read-only section per core module; it speaks the
//      bridge's message form (platform/bridge_message.h);
//   2-7. the page interfaces of the autostart, dialog, global-shortcut, notification, opener and
//      updater services; each does nothing when window.__VANDREL__ is missing.

#include <array>
#include <string_view>

namespace vandrel {

using PageScripts = std::array<std::string_view, 7>;

PageScripts page_scripts();

}  // namespace vandrel
