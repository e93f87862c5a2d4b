#pragma once

// Start at sign-in through an XDG autostart entry: <config
// home>/autostart/io.vandrel.desktop.desktop, whose command is the running program with its launch
// arguments.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vandrel {

// One argument of a desktop entry's Exec line, quoted as the Desktop Entry rules ask.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry that starts `program` with `arguments`.
std::string autostart_entry(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments);

// The running program's absolute path (/proc/self/exe).
Result<std::filesystem::path> running_program();

class XdgAutostart {
 public:
  // `config_home` is $XDG_CONFIG_HOME (else ~/.config).
  XdgAutostart(std::filesystem::path config_home, std::filesystem::path program,
               std::vector<std::string> arguments);

  // Writes the entry, mode 0644 whatever the umask, replacing one that is there; creates the
  // folder when needed.
  Status enable() const;
  // Removes the entry; nothing to do when there is none.
  Status disable() const;
  bool is_enabled() const;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path config_home_;
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

}  // namespace vandrel
