#pragma once

// The desktop shell: the main thread's event loop, the windows known by their labels, the tray
// icon known by its id, and the default browser.
//
// Everything but post_to_main is called on the main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vandrel {

struct Cookie {
  std::string name;
  std::string value;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Asks the window to close, as its close button would.
  virtual Status close() = 0;
  virtual Status navigate(const std::string& url) = 0;
  // Reads the cookies the window's web view would send to `url`; `done` runs on the main thread.
  virtual void cookies_for_url(const std::string& url,
                               std::function<void(Result<std::vector<Cookie>>)> done) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_tooltip(const std::string& text) = 0;
};

// How to build a web-view window.
struct WindowOptions {
  std::string label;
  // An absolute address, or a page of the application's own (such as "settings.html").
  std::string url;
  bool local_page = false;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  // A visible window is shown and takes the focus as soon as it is built.
  bool visible = true;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `work` on the main thread after everything posted before it. False when the event loop
  // has ended and `work` will never run.
  virtual bool post_to_main(std::function<void()> work) = 0;
  // The window with this label, or nullptr.
  virtual WebWindow* window(std::string_view label) = 0;
  // Builds a window; fails when the label is taken or the window cannot be made.
  virtual Status build_window(const WindowOptions& options) = 0;
  // The tray icon with this id, or nullptr.
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;
  // Opens `url` in the user's default browser.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace vandrel
