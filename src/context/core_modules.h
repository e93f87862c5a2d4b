#pragma once

// The shell's core modules and the commands of each module's default permission set, in the
// order the shell's core manifest lists the modules. Pages call a core command under the key
// "plugin:" + module + "|" + command.

#include <span>
#include <string>
#include <string_view>

namespace vandrel {

struct CoreModule {
  std::string_view name;
  std::span<const std::string_view> default_commands;
};

std::span<const CoreModule> core_modules();

// The name of our shell's own version command in the app module.
inline constexpr std::string_view kShellVersionCommand = "vandrel_shell_version";

std::string command_key(std::string_view module, std::string_view command);

}  // namespace vandrel
