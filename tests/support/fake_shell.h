#pragma once

// A shell without a desktop: a thread of its own plays the main thread and runs posts in order;
// windows, the tray, the bridge and the services record what they were asked to do. Any single
// operation can be made to fail on demand with fail().

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace vandrel::test {

class FakeShell;

class FakeWindow final : public WebWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  // Records the request, then delivers a close request to the window event handler from the
  // main loop; the window goes away unless the handler refuses.
  Status close() override;
  Status navigate(const std::string& url) override;
  // Records "<label>:reload".
  Status reload() override;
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
};

class FakeTray final : public TrayIcon {
 public:
  Status set_tooltip(const std::string& text) override;
  std::vector<std::string> tooltips() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> tooltips_;
};

class FakeMenuItem final : public MenuItem {
 public:
  explicit FakeMenuItem(MenuItemOptions options) : options_(std::move(options)) {}
  const std::string& id() const override { return options_.id; }
  const MenuItemOptions& options() const { return options_; }

 private:
  MenuItemOptions options_;
};

class FakeMenu final : public Menu {
 public:
  explicit FakeMenu(std::vector<std::shared_ptr<MenuItem>> menu_items)
      : items(std::move(menu_items)) {}
  std::vector<std::shared_ptr<MenuItem>> items;
};

// How a page's call was settled.
struct BridgeAnswer {
  bool resolved = false;
  std::string json;
};

class FakeShell final : public Shell {
 public:
  FakeShell();
  ~FakeShell() override;

  bool post_to_main(std::function<void()> work) override;
  WebWindow* window(std::string_view label) override;
  Status build_window(const WindowOptions& options) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  std::optional<Icon> default_window_icon() override;
  Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemOptions& options) override;
  Result<std::shared_ptr<Menu>> create_menu(
      const std::vector<std::shared_ptr<MenuItem>>& items) override;
  Status build_tray(TrayOptions options) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  void set_command_handler(CommandHandler handler) override;
  void exit_event_loop(int status) override;
  Status open_url(const std::string& url) override;
  void pick_folder(FolderPicked done) override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  Status start_installer_and_exit(const std::filesystem::path& installer) override;

  // --- Failing on demand ---
  // Makes `operation` fail with `error` (empty: succeed again); the call is still recorded.
  // Operations: "build_window", "open_url", "create_menu_item:<id>", "create_menu",
  // "build_tray", "enable_autostart", "disable_autostart", "start_installer_and_exit", and
  // "<label>:<action>" for a window's show, hide, unminimize, focus, close and navigate.
  void fail(const std::string& operation, std::string error);
  void fail_build_window(std::string error) { fail("build_window", std::move(error)); }
  void fail_open_url(std::string error) { fail("open_url", std::move(error)); }
  void set_default_icon(std::optional<Icon> icon);

  // --- Playing the desktop ---
  FakeWindow& add_window(const std::string& label);
  void remove_window(const std::string& label);
  FakeTray& add_tray(const std::string& id);
  // The user chooses the tray menu item `item_id` (delivered on the main thread).
  void choose_tray_item(const std::string& item_id);
  // Delivers `event` for the window `label` on the main thread and gives the handler's answer
  // (true when there is no handler). A close request that is not refused removes the window.
  bool send_window_event(const std::string& label, WindowEvent event);
  // A page in window `window_label` calls `command`; the answer comes when it is settled.
  std::future<BridgeAnswer> invoke(const std::string& command, std::string args = "{}",
                                   const std::string& window_label = "settings",
                                   bool raw_args = false);
  // The oldest open folder dialog closes with `folder` (none: cancelled); `done` runs on a
  // thread of its own, as the real dialog's does. False when no dialog is open.
  bool close_folder_dialog(std::optional<std::filesystem::path> folder);
  // The oldest open folder dialog goes away without an outcome.
  bool drop_folder_dialog();
  // Waits until `count` folder dialogs are open.
  void wait_for_folder_dialogs(size_t count);

  // Waits until everything posted so far has run on the main thread.
  void drain();
  // Ends the event loop: later posts are refused.
  void stop();
  // Ends the event loop and waits until the work posted before has run.
  void finish();
  bool on_main_thread() const;

  // --- What happened ---
  // Every call, in order: "label:action[:argument]" for windows, "open_url:URL",
  // "menu_item:<id>", "menu", "tray:build", "autostart:enable", "autostart:disable",
  // "pick_folder", "exit:<status>", "install:<path>".
  std::vector<std::string> calls() const;
  std::vector<std::string> opened_urls() const;
  std::vector<WindowOptions> built_windows() const;
  std::optional<TrayOptions> built_tray() const;
  std::optional<int> exit_status() const;
  // The installer handed to start_installer_and_exit and its bytes at that moment.
  std::optional<std::filesystem::path> started_installer() const;
  std::string started_installer_bytes() const;

 private:
  friend class FakeWindow;
  void record(std::string call);
  // Records `call` and gives the error set for `operation`, if any.
  Status record_op(std::string call, const std::string& operation);
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopped_ = false;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<FakeTray>, std::less<>> trays_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_urls_;
  std::vector<WindowOptions> built_windows_;
  std::optional<TrayOptions> built_tray_;
  std::optional<Icon> default_icon_;
  WindowEventHandler window_event_handler_;
  CommandHandler command_handler_;
  std::deque<FolderPicked> folder_dialogs_;
  std::vector<std::thread> dialog_threads_;
  std::optional<int> exit_status_;
  std::optional<std::filesystem::path> installer_;
  std::string installer_bytes_;
  std::thread main_thread_;
};

}  // namespace vandrel::test
