#pragma once

// A shell without a desktop: a thread of its own plays the main thread, and windows and tray
// icons record what they were asked to do.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace vandrel::test {

class FakeShell;

class FakeWindow final : public WebWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status close() override;
  Status navigate(const std::string& url) override;
  void cookies_for_url(const std::string& url,
                       std::function<void(Result<std::vector<Cookie>>)> done) override;

  // Answers cookie reads; by default the window holds no cookies.
  void set_cookie_script(std::function<Result<std::vector<Cookie>>(const std::string& url)> script);
  // Makes navigate fail with `error` (empty: succeed); the call is still recorded.
  void fail_navigation(std::string error);

 private:
  Status record(const std::string& what);
  FakeShell& shell_;
  const std::string label_;
  std::function<Result<std::vector<Cookie>>(const std::string&)> cookie_script_;
  std::string navigation_error_;
};

class FakeTray final : public TrayIcon {
 public:
  Status set_tooltip(const std::string& text) override;
  std::vector<std::string> tooltips() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> tooltips_;
};

class FakeShell final : public Shell {
 public:
  FakeShell();
  ~FakeShell() override;

  bool post_to_main(std::function<void()> work) override;
  WebWindow* window(std::string_view label) override;
  Status build_window(const WindowOptions& options) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  Status open_url(const std::string& url) override;

  FakeWindow& add_window(const std::string& label);
  // The options of every window built through build_window, in order.
  std::vector<WindowOptions> built_windows() const;
  // Makes build_window fail with `error` (empty: succeed).
  void fail_build_window(std::string error);
  void remove_window(const std::string& label);
  FakeTray& add_tray(const std::string& id);
  // Makes open_url fail with `error` (empty: succeed).
  void fail_open_url(std::string error);

  // Waits until everything posted so far has run on the main thread.
  void drain();
  // Ends the event loop: later posts are refused.
  void stop();
  bool on_main_thread() const;

  // Every window call and opened URL, in order, as "label:action[:argument]" or "open_url:URL".
  std::vector<std::string> calls() const;
  std::vector<std::string> opened_urls() const;

 private:
  friend class FakeWindow;
  void record(std::string call);
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopped_ = false;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<FakeTray>, std::less<>> trays_;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_urls_;
  std::string open_url_error_;
  std::string build_window_error_;
  std::vector<WindowOptions> built_windows_;
  std::thread main_thread_;
};

}  // namespace vandrel::test
