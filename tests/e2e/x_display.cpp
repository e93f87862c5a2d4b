/*
 * Runs xdotool and xprop as child commands through run_command, always with the stored environment
 * and scratch directory, and reads their printed output back into window lists, sizes and WM_CLASS
 * text. A title search uses an anchored, escaped pattern so that a title matches only itself, and
 * each window found costs one more command to read its geometry. The input methods report success
 * as nothing more than a zero exit status from xdotool.
 */
#include "x_display.h"

#include <sstream>

#include "child_process.h"

namespace vandrel::test {

namespace {

constexpr const char* kXdotool = "/usr/bin/xdotool";

// Anchored, with the title's own regular-expression characters escaped.
std::string exact_pattern(const std::string& title) {
  // Example: the title "Vandrel (beta)" becomes the pattern "^Vandrel \(beta\)$", so the
  // parentheses match themselves and not a group.
  std::string pattern = "^";
  for (char c : title) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

}  // namespace

XDisplay::XDisplay(std::vector<std::string> environment, std::filesystem::path scratch)
    : environment_(std::move(environment)), scratch_(std::move(scratch)) {}

std::vector<XWindow> XDisplay::windows(const std::string& title, bool mapped_only) const {
  std::vector<std::string> args = {kXdotool, "search"};
  if (mapped_only) args.push_back("--onlyvisible");
  args.insert(args.end(), {"--name", exact_pattern(title)});
  auto found = run_command(args, environment_, scratch_);
  std::vector<XWindow> windows;
  std::istringstream ids(found.output);
  // xdotool prints one id per line; empty output, when nothing matches, gives an empty list.
  for (std::string id; ids >> id;) {
    XWindow window{.id = id};
    auto geometry =
        run_command({kXdotool, "getwindowgeometry", "--shell", id}, environment_, scratch_);
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);) {
      // From a line such as "WIDTH=1280", substr(6) leaves "1280". A failed geometry command
      // leaves both sizes at 0.
      if (line.starts_with("WIDTH=")) window.width = std::stoi(line.substr(6));
      if (line.starts_with("HEIGHT=")) window.height = std::stoi(line.substr(7));
    }
    windows.push_back(window);
  }
  return windows;
}

std::string XDisplay::window_class(const XWindow& window) const {
  auto found =
      run_command({"/usr/bin/xprop", "-id", window.id, "WM_CLASS"}, environment_, scratch_).output;
  // WM_CLASS(STRING) = "…", "…"
  const auto equals = found.find(" = ");
  if (equals == std::string::npos) return {};
  // From `WM_CLASS(STRING) = "vandrel", "Vandrel"` this keeps `"vandrel", "Vandrel"`, quotes
  // included. Output without " = ", as when the property is not set, gives an empty string.
  found.erase(0, equals + 3);
  while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
  return found;
}

bool XDisplay::press_keys(const XWindow& window, const std::vector<std::string>& keys) const {
  // No window manager runs on the test display: the focus is set straight on the window.
  if (run_command({kXdotool, "windowfocus", "--sync", window.id}, environment_, scratch_).status !=
      0)
    return false;
  // Keys are pressed only after the focus has been set, so that they land on this window; a failed
  // focus presses nothing.
  return press_keys(keys);
}

bool XDisplay::click(const XWindow& window, int x, int y) const {
  return run_command({kXdotool, "mousemove", "--window", window.id, "--sync", std::to_string(x),
                      std::to_string(y), "click", "1"},
                     environment_, scratch_)
             .status == 0;
}

bool XDisplay::raise(const XWindow& window) const {
  return run_command({kXdotool, "windowraise", window.id}, environment_, scratch_).status == 0;
}

bool XDisplay::press_keys(const std::vector<std::string>& keys) const {
  // A 50 ms pause between keys.
  std::vector<std::string> args = {kXdotool, "key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  return run_command(args, environment_, scratch_).status == 0;
}

}  // namespace vandrel::test
