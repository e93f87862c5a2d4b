/*
 * Tests how file paths reach the upload queue: from a launch's own arguments, from a second launch
 * handed to the running program, and from files dropped on a window. Each test builds a Files
 * fixture that registers a DaemonHandle holding the sending ends of an upload queue and a wake
 * channel, and keeps the receiving ends so queued() can read back what the code sent. Second
 * launches either queue their documents or show the main window. SecondLaunches holds launches
 * that arrive before set_up and hands them on afterwards. Notices are chosen on a separate task,
 * so tests join the runtime before counting them.
 */
#include "main/file_args.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shared_state.h"
#include "platform/shell.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

using Path = std::filesystem::path;
using Calls = std::vector<std::string>;

// A temporary folder holding a document, a text file and a sub-folder, with the test's current
// folder moved into it while it lives.
struct Files {
  Files() {
    std::ofstream(t.root() / "invoice.pdf") << "%PDF";
    std::ofstream(t.root() / "notes.txt") << "x";
    std::filesystem::create_directories(t.root() / "folder");
    // link.pdf points at the document, so the cases expect it to be read as a document too.
    std::filesystem::create_symlink(t.root() / "invoice.pdf", t.root() / "link.pdf");
    auto [upload_tx, upload_receiver] = make_upload_queue();
    auto [wake_tx, wake_receiver] = make_channel<Wake>();
    queue = std::move(upload_receiver);
    wake = std::move(wake_receiver);
    t.app().manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  }
  // Reads without blocking until the queue is empty, so each call returns only what arrived since
  // the previous call.
  std::vector<Path> queued() {
    std::vector<Path> paths;
    while (auto path = queue.try_recv()) paths.push_back(*path);
    return paths;
  }
  test::TestApp t;
  UploadReceiver queue;
  Receiver<Wake> wake;
};

TEST(FileArgs, ArgumentsAfterTheFirstThatAreNoOptionAndExistAreFileArguments) {
  Files f;
  const std::string root = f.t.root().string();
  struct Case {
    std::vector<std::string> args;
    std::vector<Path> files;
  } cases[] = {
      {{root + "/invoice.pdf"}, {}},  // the program's own path is never one
      {{"prog", root + "/invoice.pdf", root + "/notes.txt", root + "/folder"},
       {root + "/invoice.pdf", root + "/notes.txt", root + "/folder"}},
      {{"prog", "--hidden", "-", "-" + root + "/invoice.pdf", root + "/link.pdf"},
       {root + "/link.pdf"}},
      {{"prog", "", root + "/missing.pdf", root + "/invoice.pdf/x"}, {}},
      {{"prog", root + "//invoice.pdf"}, {root + "//invoice.pdf"}},  // given as written
  };
  // An argument starting with "-" counts as an option even when the rest names an existing file.
  // Empty strings, missing files and paths that pass through a file yield nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(collect_file_args(c.args), c.files) << ::testing::PrintToString(c.args);
  }
}

TEST(FileArgs, RelativeArgumentsOfASecondLaunchAreFoundInItsOwnWorkingDirectory) {
  Files f;
  const Path elsewhere = f.t.root() / "folder";
  std::ofstream(elsewhere / "scan.png") << "png";
  // The running program sits in another folder, where a file of the same name also exists.
  const Path here = std::filesystem::current_path();
  // The running program's folder is root while the launch's folder is elsewhere. scan.png must
  // resolve to elsewhere, and invoice.pdf, which exists only in root, must be dropped.
  std::filesystem::current_path(f.t.root());
  std::ofstream("scan.png") << "other";
  on_second_instance(f.t, {"prog", "scan.png", "invoice.pdf"}, elsewhere);
  // Restored so later code does not run with this test's folder as its current directory.
  std::filesystem::current_path(here);
  EXPECT_EQ(f.queued(), (std::vector<Path>{elsewhere / "scan.png"}));
  // Queuing documents does not show the main window.
  EXPECT_TRUE(f.t.shell.calls().empty());
}

TEST(FileArgs, ASecondLaunchQueuesItsFilesOrShowsTheMainWindowNeverBoth) {
  struct Case {
    std::string name;
    std::vector<std::string> rest;
    std::vector<std::string> queued;
    size_t notices;
    bool shows_main;
  } cases[] = {
      {"no arguments", {}, {}, 0, true},
      {"--hidden alone", {"--hidden"}, {}, 0, true},
      {"a missing file", {"missing.pdf"}, {}, 0, true},
      {"one document", {"invoice.pdf"}, {"invoice.pdf"}, 1, false},
      {"a folder only", {"folder"}, {}, 0, false},
      {"a text file only", {"notes.txt"}, {}, 0, false},
      {"two documents", {"invoice.pdf", "--x", "link.pdf"}, {"invoice.pdf", "link.pdf"}, 1, false},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so the queue, notices and shell calls start empty.
    Files f;
    f.t.shell.add_window("main");
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    on_second_instance(f.t, args, f.t.root());
    // The notice is chosen on a task of its own.
    f.t.app().runtime().join_all();
    std::vector<Path> expected;
    for (const auto& name : c.queued) expected.push_back(f.t.root() / name);
    EXPECT_EQ(f.queued(), expected) << c.name;
    EXPECT_EQ(f.t.notifier.shown().size(), c.notices) << c.name;
    const Calls shown = {"main:show", "main:unminimize", "main:focus"};
    // A folder or text file alone queues nothing yet still keeps the main window hidden, while a
    // missing file behaves like no arguments. Two documents in one launch give a single notice.
    EXPECT_EQ(f.t.shell.calls(), c.shows_main ? shown : Calls{}) << c.name;
  }
}

// Launches handed over while the program starts wait for the setup hook, then go on in order.
TEST(FileArgs, LaunchesBeforeTheSetupAreHeldThenHandedOnInOrder) {
  Files f;
  f.t.shell.add_window("main");
  SecondLaunches launches;
  // Before set_up, arrivals only wait: nothing reaches the queue, the notifier or the shell.
  launches.arrive({"prog", "invoice.pdf"}, f.t.root());
  launches.arrive({"prog"}, f.t.root());
  launches.arrive({"prog", "link.pdf"}, f.t.root());
  EXPECT_TRUE(f.queued().empty());
  EXPECT_TRUE(f.t.notifier.shown().empty());
  EXPECT_TRUE(f.t.shell.calls().empty());

  // Launches replay in arrival order: two document launches give two notices, and the bare launch
  // shows the main window once.
  launches.set_up(f.t);
  EXPECT_EQ(f.queued(), (std::vector<Path>{f.t.root() / "invoice.pdf", f.t.root() / "link.pdf"}));
  f.t.app().runtime().join_all();
  EXPECT_EQ(f.t.notifier.shown().size(), 2u);
  EXPECT_EQ(f.t.shell.calls(), (Calls{"main:show", "main:unminimize", "main:focus"}));

  // After set_up, an arrival is handed on at once.
  launches.arrive({"prog", "invoice.pdf"}, f.t.root());
  EXPECT_EQ(f.queued(), (std::vector<Path>{f.t.root() / "invoice.pdf"}));
}

TEST(FileArgs, HeldLaunchesAreBounded) {
  Files f;
  SecondLaunches launches;
  // One launch more than the bound arrives, and the extra one never reaches the queue.
  for (size_t i = 0; i <= SecondLaunches::kMaxHeldLaunches; ++i)
    launches.arrive({"prog", "invoice.pdf"}, f.t.root());
  launches.set_up(f.t);
  EXPECT_EQ(f.queued().size(), SecondLaunches::kMaxHeldLaunches);
}

TEST(FileArgs, AnAbsolutePathOfASecondLaunchIsTakenAsItIs) {
  Files f;
  // The launch's working directory does not exist, which shows that an absolute path ignores it.
  on_second_instance(f.t, {"prog", (f.t.root() / "invoice.pdf").string()}, "/nonexistent");
  EXPECT_EQ(f.queued(), (std::vector<Path>{f.t.root() / "invoice.pdf"}));
}

TEST(MainWindowEvents, CloseHidesTheMainWindowAndDropsQueueDocumentsSilently) {
  Files f;
  f.t.shell.set_window_event_handler([&](WebWindow& window, const WindowEvent& event) {
    return on_main_window_event(f.t, window, event);
  });
  f.t.shell.add_window("main");
  f.t.shell.add_window("settings");

  // False means the close is stopped and the window is hidden instead. A failing hide below still
  // stops the close.
  EXPECT_FALSE(f.t.shell.send_window_event("main", {.kind = WindowEvent::Kind::kCloseRequested}));
  EXPECT_NE(f.t.shell.window("main"), nullptr);
  f.t.shell.fail("main:hide", "cannot hide");
  EXPECT_FALSE(f.t.shell.send_window_event("main", {.kind = WindowEvent::Kind::kCloseRequested}));
  EXPECT_EQ(f.t.shell.calls(), (Calls{"main:hide", "main:hide"}));

  const WindowEvent drop{
      .kind = WindowEvent::Kind::kFileDrop,
      .paths = {f.t.root() / "invoice.pdf", f.t.root() / "notes.txt", f.t.root() / "link.pdf"}};
  // Only documents are queued, and a drop on the main window shows no notice.
  f.t.shell.send_window_event("main", drop);
  EXPECT_EQ(f.queued(), (std::vector<Path>{f.t.root() / "invoice.pdf", f.t.root() / "link.pdf"}));
  EXPECT_TRUE(f.t.notifier.shown().empty());

  // Other windows: dropped files are ignored and a close goes ahead.
  f.t.shell.send_window_event("settings", drop);
  EXPECT_TRUE(f.queued().empty());
  EXPECT_TRUE(
      f.t.shell.send_window_event("settings", {.kind = WindowEvent::Kind::kCloseRequested}));
  EXPECT_EQ(f.t.shell.window("settings"), nullptr);
  // An unrelated event goes ahead and adds no shell call, so the count stays at the two hides.
  EXPECT_TRUE(f.t.shell.send_window_event("main", {.kind = WindowEvent::Kind::kOther}));
  EXPECT_EQ(f.t.shell.calls().size(), 2u);
}

TEST(MainWindowEvents, DropsBeforeTheSharedStateExistsDoNothing) {
  test::TestApp t;
  auto& main = t.shell.add_window("main");
  // With no DaemonHandle managed, a drop is let through and touches nothing.
  EXPECT_TRUE(on_main_window_event(
      t, main, {.kind = WindowEvent::Kind::kFileDrop, .paths = {t.root() / "a.pdf"}}));
  EXPECT_TRUE(t.shell.calls().empty());
}

}  // namespace
}  // namespace vandrel
