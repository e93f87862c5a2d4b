#pragma once

// A desktop's X display as a user meets it, through xdotool: top-level windows found by
// their title, their size, and keys pressed on the focused window.

#include <filesystem>
#include <string>
#include <vector>

namespace vandrel::test {

struct XWindow {
  std::string id;
  int width = 0;
  int height = 0;
};

class XDisplay {
 public:
  // `environment` names the display; `scratch` holds the commands' output.
  XDisplay(std::vector<std::string> environment, std::filesystem::path scratch);

  // Windows whose title is exactly `title`; only mapped ones when `mapped_only`.
  std::vector<XWindow> windows(const std::string& title, bool mapped_only) const;
  // The window's WM_CLASS as xprop prints it: "instance", "class".
  std::string window_class(const XWindow& window) const;
  // Gives the window the input focus and presses the keys (xdotool key names) in order.
  bool press_keys(const XWindow& window, const std::vector<std::string>& keys) const;
  // Clicks at (x, y) inside the window, for a page: a click on its heading puts the keyboard focus
  // back at the start of the page.
  bool click(const XWindow& window, int x, int y) const;
  // Puts the window above the others, as a window manager would on a click on its title.
  bool raise(const XWindow& window) const;
  // Presses keys on whatever window has the focus.
  bool press_keys(const std::vector<std::string>& keys) const;

 private:
  std::vector<std::string> environment_;
  std::filesystem::path scratch_;
};

}  // namespace vandrel::test
