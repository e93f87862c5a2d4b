/*
 * Tests of setup_app: the order in which the main window, tray menu and tray are built, the main
 * window's options and address, the "--hidden" argument, what the user sees first depending on a
 * stored key, queued file arguments, failure handling and the registered shell handlers.
 * RecordedTasks replaces the background tasks with recorders, so setup can be checked without any
 * real task running. SetupRun runs setup on a TestApp with those recorders and joins the runtime,
 * so every started task has been recorded before a test reads it. Tests store a key or config
 * first, then run, then read the shell's call log, built windows and recorded tasks.
 */
#include "main/setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/build_settings.h"
#include "app/shared_state.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "pairing/pairing_fixture.h"
#include "pairing/window_login.h"
#include "support/stored_addresses.h"
#include "support/test_app.h"
#include "ui/tray.h"

namespace vandrel {
namespace {

using Path = std::filesystem::path;
using Calls = std::vector<std::string>;

// Background tasks that record what they were given instead of running; the queue's receiver
// is kept so a test can read what was queued.
struct RecordedTasks {
  // Guards `started` and `queue`, since the recorders may be called from runtime threads while the
  // test reads them.
  std::mutex mutex;
  std::vector<std::string> started;
  // Empty until the upload worker is started, which setup does not do when it fails early.
  std::optional<UploadReceiver> queue;

  BackgroundTasks tasks() {
    return BackgroundTasks{
        .upload_worker =
            [this](App& app, UploadReceiver rx, UploadSender) {
              std::lock_guard lock(mutex);
              // The shared state is there before the first task starts.
              started.push_back(app.try_state<UploadStatus>() && app.try_state<DaemonHandle>()
                                    ? "worker"
                                    : "worker without state");
              // The receiver is kept instead of dropped, so queued() can read what setup sent to
              // the upload queue.
              queue = std::move(rx);
            },
        .watcher = [this](App&, UploadSender, Receiver<Wake>) { note("watcher"); },
        .update_check = [this](App&) { note("update_check"); },
        .window_login = [this](App&) { note("window_login"); },
    };
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(what));
  }
  // Tasks may start in any order, so a sorted copy gives a stable value to compare.
  std::vector<std::string> started_sorted() {
    std::lock_guard lock(mutex);
    auto copy = started;
    std::sort(copy.begin(), copy.end());
    return copy;
  }
  // Drains the queue without waiting; each path is returned once, so a second call after the first
  // sees only new entries, and no worker means an empty list.
  std::vector<Path> queued() {
    std::lock_guard lock(mutex);
    std::vector<Path> paths;
    if (!queue) return paths;
    while (auto path = queue->try_recv()) paths.push_back(*path);
    return paths;
  }
};

struct SetupRun {
  test::TestApp t;
  RecordedTasks recorded;

  // Defaults to the program name alone, i.e. no file arguments and not hidden.
  Status run(std::vector<std::string> args = {"vandrel-desktop"}) {
    auto status = setup_app(t, SetupOptions{.args = std::move(args), .tasks = recorded.tasks()});
    // Joined so every task setup started has run its recorder before the test looks.
    t.app().runtime().join_all();
    return status;
  }
  void store_key() { ASSERT_TRUE(store_api_key(t, "vk_key").ok()); }
  void set_api_base(const std::string& base) {
    // Built from the default config so only api_base differs from a fresh install.
    AppConfig config = default_config();
    config.api_base = base;
    ASSERT_TRUE(save_config(t, config).ok());
  }
  // The calls after the main window, the menu and the tray were built.
  Calls window_calls() {
    Calls found;
    for (const auto& call : t.shell.calls()) {
      // Tray and menu calls are left out, so the list shows only what happened to the two windows.
      if (call.starts_with("main:") || call.starts_with("onboarding:")) found.push_back(call);
    }
    return found;
  }
};

// With no key stored the first six shell calls come in a fixed order: the main window, the three
// menu items, the menu, then the tray.
TEST(Setup, BuildsTheHiddenMainWindowThenTheTrayAndStartsTheThreeTasks) {
  SetupRun f;
  auto& t = f.t;
  auto& recorded = f.recorded;
  ASSERT_TRUE(f.run().ok());
  const auto calls = t.shell.calls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 6),
            (Calls{"main:build", "menu_item:open", "menu_item:settings", "menu_item:quit", "menu",
                   "tray:build"}));

  const auto built = t.shell.built_windows();
  ASSERT_FALSE(built.empty());
  const WindowOptions& main = built[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Vandrel");
  // The window opens at 1280 by 820 and may be shrunk to 900 by 600, hidden, on a remote page and
  // with a navigation filter attached.
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 820));
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.local_page);
  EXPECT_TRUE(main.navigation_filter);

  auto tray = t.shell.built_tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "tray");
  EXPECT_EQ(tray->tooltip, "Vandrel Desktop");
  EXPECT_TRUE(tray->menu_on_left_click);
  // The tray reuses the pixels of the shell's default window icon.
  EXPECT_EQ(tray->icon.rgba, t.shell.default_window_icon()->rgba);
  auto* menu = dynamic_cast<test::FakeMenu*>(tray->menu.get());
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> texts;
  for (const auto& item : menu->items) {
    // Each item is expected to be a FakeMenuItem; its text is read from the options it was created
    // with.
    texts.push_back(static_cast<test::FakeMenuItem&>(*item).options().text);
  }
  // Three entries, in the order the items were created.
  EXPECT_EQ(texts, (std::vector<std::string>{"פתח את ונדרל", "הגדרות", "יציאה"}));

  // Three tasks only: with no key stored, no window sign-in starts.
  EXPECT_EQ(recorded.started_sorted(), (Calls{"update_check", "watcher", "worker"}));
  auto status = t.app().try_state<UploadStatus>();
  ASSERT_TRUE(status);
  // The upload status starts at zero counts and not busy.
  EXPECT_EQ(status->uploaded_count, 0u);
  EXPECT_EQ(status->failed_count, 0u);
  EXPECT_FALSE(status->busy);
}

TEST(Setup, MainWindowAddressDropsTrailingSlashesOrFallsBackToTheBuiltInOne) {
  SetupRun f;
  auto& t = f.t;
  const std::string builtin = main_window_address(build::kDefaultApiBase);
  struct Case {
    std::string api_base;
    std::string address;
  } cases[] = {
      {"https://web.example.test///", "https://web.example.test/"},
      {"https://web.example.test/app/", "https://web.example.test/app"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"web.example.test", builtin},
      {"", builtin},
      {"///", builtin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main_window_address(c.api_base), c.address) << c.api_base;
  }
  // The built-in address is derived from the build's default API base.
  EXPECT_TRUE(builtin.starts_with(build::kDefaultApiBase)) << builtin;

  // The stored value stays as it was; only the window uses the replacement.
  f.set_api_base("web.example.test");
  ASSERT_TRUE(f.run().ok());
  EXPECT_EQ(t.shell.built_windows()[0].url, builtin);
  EXPECT_EQ(load_config(t).api_base, "web.example.test");
}

// Each stored address the window cannot show makes setup open the built-in address instead; with a
// key stored the window is shown, setup still succeeds and the config is left as it was.
TEST(Setup, AStoredAddressTheWindowCannotShowOpensTheBuiltInOneAndEndsNothing) {
  const std::string builtin = main_window_address(build::kDefaultApiBase);
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    // The flags persist across iterations, so they are cleared before each one.
    window_login_running = false;
    window_logged_in = false;
    SetupRun f;
    f.store_key();
    f.set_api_base(stored);
    ASSERT_TRUE(f.run().ok());
    EXPECT_EQ(f.window_calls(),
              (Calls{"main:build", "main:show", "main:unminimize", "main:focus"}));
    const WindowOptions main = f.t.shell.built_windows()[0];
    EXPECT_EQ(main.url, builtin);
    EXPECT_EQ(load_config(f.t).api_base, stored);

    // The filter knows the built-in origin: its sign-in page starts a sign-in, which meets the
    // stored address and fails with an error of its own.
    EXPECT_TRUE(main.navigation_filter(Navigation{.url = builtin + "login", .committed = true}));
    f.t.app().runtime().join_all();
    const auto failed = test::log_entries(f.t, "window_login_failed");
    ASSERT_EQ(failed.size(), 1u);
    // The sign-in uses the stored address, which the HTTP client rejects, so its error text is the
    // client's builder error.
    EXPECT_EQ(failed[0]["error"], "builder error");
  }
}

// Only an argument equal to "--hidden" counts, wherever it appears, even first; case, trailing
// blanks, a single dash, a value or an extra byte all fail.
TEST(Setup, StartedHiddenMatchesTheWholeArgumentExactly) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{"vandrel-desktop", "--hidden"}, true},
      {{"--hidden"}, true},
      {{"vandrel-desktop", "a.pdf", "--hidden"}, true},
      {{"vandrel-desktop", "--Hidden"}, false},
      {{"vandrel-desktop", "--hidden "}, false},
      {{"vandrel-desktop", "-hidden"}, false},
      {{"vandrel-desktop", "--hidden=1"}, false},
      {{"vandrel-desktop", std::string("--hidden\xFF")}, false},
      {{"vandrel-desktop"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(started_hidden(c.args), c.hidden) << ::testing::PrintToString(c.args);
  }
}

// Without a key, onboarding is built whether hidden or not; with a key the main window is built,
// and shown, unminimized and focused unless hidden. A key also adds the window sign-in as a fourth
// task.
TEST(Setup, WhatTheUserSeesFirstFollowsTheKeyAndTheHiddenFlag) {
  struct Case {
    bool key;
    bool hidden;
    Calls window_calls;
    bool signs_in;
  } cases[] = {
      {false, false, {"main:build", "onboarding:build"}, false},
      {false, true, {"main:build", "onboarding:build"}, false},
      {true, true, {"main:build"}, true},
      {true, false, {"main:build", "main:show", "main:unminimize", "main:focus"}, true},
  };
  for (const auto& c : cases) {
    SetupRun s;
    if (c.key) s.store_key();
    std::vector<std::string> args = {"vandrel-desktop"};
    if (c.hidden) args.push_back("--hidden");
    ASSERT_TRUE(s.run(args).ok());
    const auto trace = ::testing::Message() << "key " << c.key << " hidden " << c.hidden;
    EXPECT_EQ(s.window_calls(), c.window_calls) << trace;
    auto started = s.recorded.started_sorted();
    EXPECT_EQ(std::count(started.begin(), started.end(), "window_login"), c.signs_in ? 1 : 0)
        << trace;
    EXPECT_EQ(started.size(), c.signs_in ? 4u : 3u) << trace;
  }
}

TEST(Setup, FileArgumentsAreQueuedOnceWithOneNoticeAlsoWhenHidden) {
  SetupRun f;
  auto& t = f.t;
  auto& recorded = f.recorded;
  const Path doc = t.root() / "invoice.pdf";
  const Path text = t.root() / "notes.txt";
  // Two real files are written, while the missing path and "-x" are never created.
  std::ofstream(doc) << "%PDF";
  std::ofstream(text) << "x";
  ASSERT_TRUE(f.run({"vandrel-desktop", "--hidden", doc.string(), text.string(),
                     (t.root() / "missing.pdf").string(), "-x"})
                  .ok());
  // Only the existing document is queued; the text file, the missing path and the flag-like
  // argument are left out, and one notice is shown even though started hidden.
  EXPECT_EQ(recorded.queued(), (std::vector<Path>{doc}));
  ASSERT_EQ(t.notifier.shown().size(), 1u);
  // No key is stored, so the document is queued only to be logged as not sent.
  EXPECT_EQ(t.notifier.shown()[0].body, "המחשב לא מחובר לחשבון — המסמך לא נשלח");
}

// A path to a missing file queues nothing and shows no notice.
TEST(Setup, NoFileArgumentMeansNoNotice) {
  SetupRun f;
  auto& t = f.t;
  auto& recorded = f.recorded;
  ASSERT_TRUE(f.run({"vandrel-desktop", (t.root() / "missing.pdf").string()}).ok());
  EXPECT_TRUE(recorded.queued().empty());
  EXPECT_TRUE(t.notifier.shown().empty());
}

// Each shell step failing ends setup with the shell's own message; the last call is the failing
// one, so nothing later was built, no task started and no shared state was added.
TEST(Setup, AFailingWindowMenuOrTrayEndsTheHookWithTheShellsErrorAndStartsNothing) {
  struct Case {
    std::string operation;
    std::string last_call;
  } cases[] = {
      {"build_window", "main:build"},
      {"create_menu_item:open", "menu_item:open"},
      {"create_menu_item:quit", "menu_item:quit"},
      {"create_menu", "menu"},
      {"build_tray", "tray:build"},
  };
  for (const auto& c : cases) {
    SetupRun s;
    s.store_key();
    s.t.shell.fail(c.operation, "shell says no");
    auto status = s.run({"vandrel-desktop"});
    ASSERT_FALSE(status.ok()) << c.operation;
    EXPECT_EQ(status.error(), "shell says no");
    EXPECT_EQ(s.t.shell.calls().back(), c.last_call) << c.operation;
    EXPECT_TRUE(s.recorded.started_sorted().empty()) << c.operation;
    // The shared state is added only after the windows and tray, so an early failure leaves none
    // of it.
    EXPECT_FALSE(s.t.app().try_state<DaemonHandle>()) << c.operation;
    EXPECT_FALSE(s.t.app().try_state<UploadStatus>()) << c.operation;
  }
}

TEST(Setup, RegisteredHandlersTakeThePagesCallsAndTheMainWindowsEvents) {
  test::TestApp t;
  register_shell_handlers(t);
  t.shell.add_window("main");
  // A known command resolves and an unknown one does not.
  EXPECT_TRUE(t.shell.invoke("get_recent_activity").get().resolved);
  EXPECT_FALSE(t.shell.invoke("no_such_command").get().resolved);
  // The close request returns false and the main window is still there afterwards.
  EXPECT_FALSE(t.shell.send_window_event("main", {.kind = WindowEvent::Kind::kCloseRequested}));
  EXPECT_NE(t.shell.window("main"), nullptr);
}

}  // namespace
}  // namespace vandrel
