/*
 * Builds and manages the per-user XDG autostart entry that starts the program at sign-in.
 * autostart_entry makes the Exec line by quoting each argument with desktop_exec_argument, then
 * escaping the whole line as a string value with escape_value. XdgAutostart writes that text
 * atomically at entry_path, removes it, or checks whether it exists. Quoting comes before string
 * escaping, so a backslash added by quoting is doubled in the file.
 */
#include "platform/linux/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/identity.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/private_files.h"

namespace vandrel {

namespace {

// Characters that make an argument need quotes on an Exec line.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A string value of a desktop entry: backslash and control characters escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string out;
  // An empty argument is quoted so that it stays a separate argument. For example, my file becomes
  // "my file", while abc stays bare.
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (quoted) out += '"';
  for (const char c : argument) {
    // Only quoted arguments can hold these four characters, since each of them is in kReserved.
    // For example, a$b becomes "a\$b".
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A lone % would start a field code.
    if (c == '%') out += '%';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

std::string autostart_entry(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
  std::string exec = desktop_exec_argument(program.string());
  for (const auto& argument : arguments) exec += " " + desktop_exec_argument(argument);
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Version=1.0\n";
  entry += std::string("Name=") + kProductName + "\n";
  // Worked example: the argument a"b is quoted as "a\"b", and this escaping writes it to the file
  // as "a\\"b".
  entry += "Exec=" + escape_value(exec) + "\n";
  entry += std::string("Icon=") + kBundleIdentifier + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

Result<std::filesystem::path> running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the result is the OS error rather than a path.
  if (error) return os_error(error);
  return path;
}

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::filesystem::path program,
                           std::vector<std::string> arguments)
    : config_home_(std::move(config_home)),
      program_(std::move(program)),
      arguments_(std::move(arguments)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  return config_home_ / "autostart" / (std::string(kBundleIdentifier) + ".desktop");
}

Status XdgAutostart::enable() const {
  std::error_code error;
  // create_directories succeeds without change when the folder already exists. It also creates
  // config_home itself if that is missing.
  std::filesystem::create_directories(entry_path().parent_path(), error);
  if (error) return os_error(error);
  // The desktop reads it, and it holds nothing private.
  return replace_file_atomically(entry_path(), autostart_entry(program_, arguments_),
                                 kReadableFileMode);
}

Status XdgAutostart::disable() const {
  std::error_code error;
  // remove returns false without setting an error when there is no file. Disabling twice therefore
  // succeeds.
  std::filesystem::remove(entry_path(), error);
  if (error) return os_error(error);
  return {};
}

bool XdgAutostart::is_enabled() const {
  std::error_code error;
  // The error is ignored, so a folder that cannot be read counts as disabled.
  return std::filesystem::is_regular_file(entry_path(), error);
}

}  // namespace vandrel
