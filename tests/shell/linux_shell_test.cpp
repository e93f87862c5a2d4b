/*
 * Exercises the Linux shell on a real display and session. Each test gets a LinuxShell from the
 * fixture whose data, cache, runtime and config folders all lie in a fresh temporary directory.
 * The tests drive it through page calls, X window properties, the tray, dialogs, autostart, the
 * event loop and the permissions of the web view's stored data. The fixture's command handler
 * records every command reaching the program as "command@label" in handled_ and answers only
 * get_settings, so tests can tell which calls passed the access rules and from which window.
 * Asynchronous results are awaited by pumping the loop with pump_until.
 */
#include "platform/linux/linux_shell.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "context/app_context.h"
#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "main/shell_content.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"
#include "util/read_file.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vandrel {
namespace {

using test::mode_of;
using test::pump_until;
using test::run_in_page;

// The mode of each file made in `folder` at the moment it appears, for files that live only a
// moment (an SQLite journal); -1 for one gone before it could be looked at.
class CreatedFileModes {
 public:
  // The watch is added before the thread starts, so creations from construction onward are
  // reported. The descriptor is nonblocking, so a read after poll never hangs, and close-on-exec
  // keeps it out of child processes.
  explicit CreatedFileModes(std::filesystem::path folder)
      : folder_(std::move(folder)), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, folder_.c_str(), IN_CREATE);
    thread_ = std::thread([this] { watch(); });
  }
  // stop_ is set before join, so the watch loop notices within one 20 ms poll timeout and returns.
  // The descriptor is closed only after join, so the thread never reads from a closed descriptor.
  ~CreatedFileModes() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // Returns a copy taken under the lock, so the caller can iterate over it while the watcher keeps
  // adding entries.
  std::map<std::string, int> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // It polls with a 20 ms timeout rather than blocking in read, so stop_ is rechecked regularly.
  // One read may return several variable-length events packed back to back.
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      // A timeout (0) or an error (-1) just loops back to test stop_.
      if (poll(&ready, 1, 20) <= 0) continue;
      // If the read fails, n is -1 and the loop below does not run.
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event with len 0 carries no name, so it cannot be tied to a file; only named entries
        // are recorded.
        if (event->len > 0) {
          // The mode is taken at once, before the lock, to keep the gap in which a short-lived
          // file can vanish as small as possible.
          const int mode = mode_of(folder_ / event->name);
          std::lock_guard lock(mutex_);
          // try_emplace keeps the first mode seen for a name, so a journal deleted and made again
          // under the same name keeps the mode it had when it first appeared.
          seen_.try_emplace(event->name, mode);
        }
        // Each event is the fixed header followed by len bytes of padded name. With a 16-byte
        // header and len 16, the next event starts 32 bytes further on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::filesystem::path folder_;
  int fd_;
  // Written by the test's thread and read by the watcher, hence atomic.
  std::atomic<bool> stop_ = false;
  // Guards seen_ between the watcher thread and seen().
  std::mutex mutex_;
  std::map<std::string, int> seen_;
  std::thread thread_;
};

class LinuxShellTest : public ::testing::Test {
 protected:
  // The display is opened before the shell is built, since the shell makes GTK windows.
  // runtime_dir is the temporary directory itself, which is where the tray test later looks for
  // the icon file.
  void SetUp() override {
    test::open_display();
    shell_ = std::make_unique<LinuxShell>(loop_,
                                          shell_content(build_app_context(PageAssets::embedded())),
                                          LinuxShellOptions{.web_data_dir = dir_.path() / "web",
                                                            .web_cache_dir = dir_.path() / "cache",
                                                            .runtime_dir = dir_.path(),
                                                            .config_home = dir_.path() / "config",
                                                            .program = "/usr/bin/vandrel-desktop"});
    // The program's commands as the test plays them: get_settings answers, nothing else is one.
    shell_->set_command_handler([this](BridgeRequest& request) {
      // Every command is recorded before deciding whether to answer it, so a test can see which
      // window a call came from even when the call was not answered.
      handled_.push_back(request.command + "@" + request.window_label);
      // Returning false sends the call on unanswered; the page then sees "command ... not found",
      // as the first test's cases show.
      if (request.command != "get_settings") return false;
      // The answer is JSON text, so the page receives an object, and the test compares the result
      // to one.
      request.responder->resolve(R"({"api_base":"https://app.vandrel.io"})");
      return true;
    });
  }

  // It uses EXPECT rather than ASSERT because ASSERT only works in functions returning void.
  // Waiting for the load means that script run later runs in the finished page.
  WebKitWebView* local_window(const std::string& label, const std::string& page) {
    EXPECT_TRUE(shell_->build_window({.label = label, .url = page, .local_page = true}).ok());
    auto* window = dynamic_cast<GtkWebWindow*>(shell_->window(label));
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(test::wait_for_load(window->web_view()));
    return window->web_view();
  }

  // How a call from the page ends: {"ok": value} or {"err": text}.
  static nlohmann::json call(WebKitWebView* view, const std::string& command) {
    // A rejected invoke is caught in the page and returned as {err: e}, so a failure becomes data
    // the test can compare. value_or(nullptr) turns a script that could not run at all into JSON
    // null, which matches neither outcome.
    return run_in_page(view, "try { return {ok: await window.__VANDREL__.core.invoke('" + command +
                                 "')}; } catch (e) { return {err: e}; }")
        .value_or(nullptr);
  }

  // Declared first, so it is destroyed last, after the shell that writes into it. Likewise loop_
  // outlives the shell, which is built with a reference to it.
  test::TempDir dir_;
  GtkLoop loop_;
  std::unique_ptr<LinuxShell> shell_;
  std::vector<std::string> handled_;
};

TEST_F(LinuxShellTest, PageCallsAreAdmittedByTheAccessRules) {
  WebKitWebView* settings = local_window("settings", "settings.html");
  struct Case {
    const char* command;
    nlohmann::json outcome;
  };
  const Case cases[] = {
      {"get_settings", {{"ok", {{"api_base", "https://app.vandrel.io"}}}}},
      {"no_such_command", {{"err", "command `no_such_command` not found"}}},
      // Granted to the settings window, but not a command this shell provides.
      {"plugin:window|title", {{"err", "command `plugin:window|title` not found"}}},
      {"plugin:window|close", {{"err", "Command plugin:window|close not allowed by ACL"}}},
      {"plugin:notification|notify",
       {{"err", "Command plugin:notification|notify not allowed by ACL"}}},
  };
  // The command is streamed into a failure message, so it names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(call(settings, c.command), c.outcome) << c.command;

  // A window whose label only resembles a granted one keeps the program's commands alone.
  WebKitWebView* other = local_window("Settings", "settings.html");
  // A label differing only in case gets none of settings' grants, but commands answered by the
  // program still reach it.
  EXPECT_EQ(call(other, "get_settings"), cases[0].outcome);
  // Under "settings" this command was "not found"; here it is refused by the access rules, so the
  // access check runs before the shell looks the command up.
  EXPECT_EQ(call(other, "plugin:window|title"),
            nlohmann::json({{"err", "Command plugin:window|title not allowed by ACL"}}));
  // The handler saw the call under the window's own label, "Settings", not under the granted one.
  EXPECT_NE(std::find(handled_.begin(), handled_.end(), "get_settings@Settings"), handled_.end());
}

// The desktop ties a window to the installed entry io.vandrel.desktop by its class.
TEST_F(LinuxShellTest, AShownWindowIsNamedAfterTheApplication) {
  ASSERT_TRUE(
      shell_->build_window({.label = "settings", .url = "settings.html", .local_page = true}).ok());
  auto* window = dynamic_cast<GtkWebWindow*>(shell_->window("settings"));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->show().ok());
  // gtk_widget_get_window gives a window only once the widget is realized, and a mapped widget is
  // realized.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->gtk_window()); }));

  GdkWindow* shown = gtk_widget_get_window(window->gtk_window());
  // GDK_WINDOW_XDISPLAY and GDK_WINDOW_XID are meaningful only for an X11 window, so the test
  // stops here under any other backend.
  ASSERT_TRUE(GDK_IS_X11_WINDOW(shown)) << "the shell tests run on the session's X display";
  XClassHint hint{};
  // XGetClassHint returns 0 on failure. On success Xlib allocates both strings, which are freed
  // with XFree below.
  ASSERT_NE(XGetClassHint(GDK_WINDOW_XDISPLAY(shown), GDK_WINDOW_XID(shown), &hint), 0);
  EXPECT_STREQ(hint.res_name, "io.vandrel.desktop");
  EXPECT_STREQ(hint.res_class, "io.vandrel.desktop");
  XFree(hint.res_name);
  XFree(hint.res_class);
  ASSERT_TRUE(window->close().ok());
}

TEST_F(LinuxShellTest, TheTrayIsBuiltFromMenuItemsOfThisShellWithTheDefaultIcon) {
  const auto icon = shell_->default_window_icon();
  ASSERT_TRUE(icon);
  // A width of 32 with 4096 bytes of RGBA is 32 × 32 pixels × 4 bytes, so the default icon is
  // square.
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->rgba.size(), 4096u);
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const char* id : {"open", "settings", "quit"}) {
    // Each item's id doubles as its text.
    auto item = shell_->create_menu_item({.id = id, .text = id});
    ASSERT_TRUE(item.ok());
    items.push_back(item.value());
  }
  auto menu = shell_->create_menu(items);
  ASSERT_TRUE(menu.ok());
  ASSERT_TRUE(
      shell_
          ->build_tray(
              {.id = "tray", .icon = *icon, .tooltip = "Vandrel Desktop", .menu = menu.value()})
          .ok());
  ASSERT_NE(shell_->tray_by_id("tray"), nullptr);
  EXPECT_EQ(shell_->tray_by_id("other"), nullptr);
  // Building the tray wrote the icon as a PNG into runtime_dir, named after the application.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "io.vandrel.desktop-tray.png"));
  // A second tray with an id already in use is refused.
  EXPECT_FALSE(shell_->build_tray({.id = "tray", .icon = *icon, .menu = menu.value()}).ok());
}

TEST_F(LinuxShellTest, TheFolderDialogAnswersOffTheMainThreadAndTheLoopEndsWithItsStatus) {
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> answered = false;
  std::atomic<bool> off_main = false;
  // The callback only records into atomics, which the main thread reads. off_main ends up true
  // only if the callback ran off the main thread and received no folder, as a cancel should give.
  shell_->pick_folder([&](std::optional<std::filesystem::path> folder) {
    off_main = std::this_thread::get_id() != main_thread && !folder;
    answered = true;
  });
  GtkWidget* chooser = nullptr;
  // The toplevels are scanned on each pump until a mapped file chooser shows up.
  // gtk_window_list_toplevels gives a new list whose windows are not referenced, so only the list
  // itself is freed.
  ASSERT_TRUE(pump_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        chooser = GTK_WIDGET(item->data);
    g_list_free(windows);
    return chooser != nullptr;
  }));
  // Cancelling makes the shell answer with no folder.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return answered.load(); }));
  EXPECT_TRUE(off_main);

  ASSERT_TRUE(shell_->enable_autostart().ok());
  // The autostart entry is written under config_home's autostart folder, which the fixture put in
  // the temporary directory.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "config/autostart/io.vandrel.desktop.desktop"));
  ASSERT_TRUE(shell_->disable_autostart().ok());

  // The exit is queued with status 7, and run then returns that status.
  shell_->exit_event_loop(7);
  EXPECT_EQ(loop_.run(), 7);
  // Once the loop has ended, post_to_main refuses new work and returns false.
  EXPECT_FALSE(shell_->post_to_main([] {}));
}

// Whoever reads the cookie store takes over the web session. WebKit makes its files with the
// process's umask, so with the usual one only the folders and the store made beforehand keep them
// from other users.
TEST_F(LinuxShellTest, TheWebViewsDataIsPrivateAndAnEarlierVersionsIsTightened) {
  // Under umask 022, new files are 0644 and new folders 0755. Any 0600 or 0700 seen below
  // therefore comes from the shell, not from the umask.
  const test::ScopedUmask usual(022);
  test::FakeService service;
  // Every path answers with this page and a session cookie; the test later looks for the cookie's
  // value in the store.
  service.set_default(
      "/in", test::FakeAnswer{.body = "<!doctype html><p>in</p>",
                              .headers = {{"content-type", "text/html"},
                                          {"set-cookie", "session=s3cret; Path=/; Max-Age=3600"}}});
  const auto data = dir_.path() / "local" / "webview";
  const auto cache = dir_.path() / "cache" / "io.vandrel.desktop";
  const auto cookies = data / "cookies.sqlite";
  // reset comes first, so the old shell is destroyed before the new one opens the same data
  // folders.
  const auto start = [&] {
    shell_.reset();
    shell_ = std::make_unique<LinuxShell>(loop_,
                                          shell_content(build_app_context(PageAssets::embedded())),
                                          LinuxShellOptions{.web_data_dir = data,
                                                            .web_cache_dir = cache,
                                                            .runtime_dir = dir_.path(),
                                                            .config_home = dir_.path() / "config",
                                                            .program = "/usr/bin/vandrel-desktop"});
  };

  start();
  {
    // Scoped, so the watcher thread stops right after the first session's checks.
    CreatedFileModes created(data);
    // Loading /in from the fake service sets the cookie.
    ASSERT_TRUE(shell_->build_window({.label = "main", .url = service.base_url() + "/in"}).ok());
    // SQLite keeps the value as plain text.
    ASSERT_TRUE(pump_until([&] {
      auto stored = read_file(cookies);
      return stored && stored->find("s3cret") != std::string::npos;
    })) << "the cookie was never stored";
    // Every file whose name starts with cookies.sqlite, the store and any companion file, must be
    // 0600 from the moment it appeared, or gone before it could be looked at.
    for (const auto& [name, mode] : created.seen()) {
      if (!name.starts_with("cookies.sqlite")) continue;
      // std::oct prints a failing mode in octal; 420, for example, shows as 644.
      EXPECT_TRUE(mode == 0600 || mode == -1) << name << " was made " << std::oct << mode;
    }
  }
  EXPECT_EQ(mode_of(cookies), 0600);
  EXPECT_EQ(mode_of(data), 0700);
  // data.parent_path() is the temporary directory's "local", which did not exist before the shell
  // started.
  EXPECT_EQ(mode_of(data.parent_path()), 0700) << "a missing parent is made 0700";
  EXPECT_EQ(mode_of(cache), 0700);
  // The cache is WebKit's own, and it wrote there.
  EXPECT_GT(test::modes_under(cache).size(), 1u);

  // An earlier version left all of it readable: the next start takes that away and keeps the
  // session.
  shell_.reset();
  // The folders are loosened to 0755 and the store to 0644, what an earlier version left behind.
  for (const auto& [path, mode] : {std::pair{data, 0755}, {cache, 0755}, {cookies, 0644}})
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  start();
  EXPECT_EQ(mode_of(data), 0700);
  EXPECT_EQ(mode_of(cache), 0700);
  EXPECT_EQ(mode_of(cookies), 0600);
  // A hidden window is enough to reach the cookie store.
  ASSERT_TRUE(shell_
                  ->build_window(
                      {.label = "main", .url = service.base_url() + "/elsewhere", .visible = false})
                  .ok());
  std::optional<Result<std::vector<Cookie>>> answer;
  // The cookies arrive through a callback, so the result is captured in an optional and the loop
  // is pumped until it is set.
  shell_->window("main")->cookies_for_url(service.base_url(),
                                          [&](auto read) { answer.emplace(std::move(read)); });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->ok()) << answer->error();
  ASSERT_EQ(answer->value().size(), 1u);
  // The cookie from the first session survived the tightening of modes.
  EXPECT_EQ(answer->value()[0].value, "s3cret");
}

}  // namespace
}  // namespace vandrel
