#pragma once

// A real WebKitGTK web view, in a window on the test session's display, showing one of the
// embedded pages as the shell will: served from PageAssets through a custom URI scheme, with a
// script injected at document start before the page's own. Remote requests never leave the
// machine (every connection goes to a closed loopback proxy).
//
// With the stub bridge (the default), window.__VANDREL__.core.invoke records every call in
// __stub.calls ({cmd, args}; args null when the page sent none) and leaves it pending until the
// test answers it with __stub.answer(cmd, ok, value). The page's timers are the stub's too:
// __stub.advance(ms) moves the page's clock and runs what falls due, in order.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vandrel::test {

struct PageViewOptions {
  std::string path;  // "/settings.html" or "/onboarding.html"
  int width = 560;
  int height = 720;
  // Inject the shell's real page scripts instead of the stub and pass every posted bridge
  // message to `on_message`.
  bool real_scripts = false;
  std::function<void(const std::string& message)> on_message;
};

class PageView {
 public:
  explicit PageView(PageViewOptions options);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Loads the page afresh, stub and all, in the same view.
  void reload();

  // Evaluates `script` in the page and returns its value as JSON (undefined reads as null).
  // A script that throws fails the test and gives null.
  nlohmann::json eval(const std::string& script);
  // Runs the main loop until `condition` (a script expression) is true; false after 30 s.
  bool wait_for(const std::string& condition);
  // Sends a key press and release to the web view, as the keyboard would.
  void press_key(unsigned keyval, unsigned modifiers = 0);
  // Writes what the view shows to a PNG file.
  bool save_snapshot(const std::string& png_path);

  // Shorthands over __stub.
  std::vector<std::string> commands();
  void answer(const std::string& command, bool ok, const nlohmann::json& value);

 private:
  void wait_until_loaded();
  struct Impl;
  Impl* impl_;
};

}  // namespace vandrel::test
