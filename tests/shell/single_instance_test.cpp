#include "platform/linux/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gtk_session.h"
#include "support/temp_dir.h"

namespace vandrel {
namespace {

constexpr const char* kLaunchVariable = "VANDREL_TEST_SECOND_LAUNCH";
constexpr int kRanAlone = 3;

// A launch of this very program in another process: it plays the program's start, before any
// test runs, and ends with 0 when it handed over or kRanAlone when it is the only instance.
const bool launched_as_instance = [] {
  const char* id = std::getenv(kLaunchVariable);
  if (id == nullptr) return false;
  SingleInstance instance(id, nullptr);
  char* argv[] = {const_cast<char*>("vandrel-desktop"), const_cast<char*>("--hidden"),
                  const_cast<char*>("חשבונית 1.pdf"), nullptr};
  const auto role = instance.start(3, argv);
  if (!role.ok()) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    std::_Exit(1);
  }
  std::_Exit(role.value() == SingleInstance::Role::kHandedOver ? 0 : kRanAlone);
}();

// Starts a second launch in `cwd` with `environment` changes; gives its exit status while the
// main loop runs.
int second_launch(const std::string& id, const std::string& cwd,
                  const std::vector<std::pair<std::string, const char*>>& environment = {}) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kLaunchVariable, id.c_str(), TRUE);
  for (const auto& [name, value] : environment)
    env = value == nullptr ? g_environ_unsetenv(env, name.c_str())
                           : g_environ_setenv(env, name.c_str(), value, TRUE);
  char* argv[] = {const_cast<char*>("/proc/self/exe"), nullptr};
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  argv[0] = program;
  GPid pid = 0;
  const bool spawned = g_spawn_async(cwd.c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid, nullptr);
  g_strfreev(env);
  g_free(program);
  if (!spawned) return -1;
  int status = -1;
  bool ended = false;
  struct Outcome {
    int* status;
    bool* ended;
  } outcome{&status, &ended};
  g_child_watch_add(
      pid,
      [](GPid, gint wait_status, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        *out->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        *out->ended = true;
      },
      &outcome);
  test::pump_until([&] { return ended; });
  return status;
}

// A fresh id for each test, so no test meets another's instance.
std::string unique_id() { return "io.vandrel.desktop.test" + std::to_string(::getpid()); }

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderToTheRunningOne) {
  ASSERT_FALSE(launched_as_instance);
  test::TempDir folder;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  bool on_main = true;
  SingleInstance primary(unique_id(), [&](std::vector<std::string> args, std::string cwd) {
    on_main = on_main && std::this_thread::get_id() == main_thread;
    launches.emplace_back(std::move(args), std::move(cwd));
  });
  char* argv[] = {const_cast<char*>("vandrel-desktop"), nullptr};
  const auto role = primary.start(1, argv);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(role.value(), SingleInstance::Role::kPrimary);

  EXPECT_EQ(second_launch(unique_id(), folder.path().string()), 0);
  EXPECT_EQ(second_launch(unique_id(), "/"), 0);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].first,
            (std::vector<std::string>{"vandrel-desktop", "--hidden", "חשבונית 1.pdf"}));
  EXPECT_EQ(launches[0].second, folder.path().string());
  EXPECT_EQ(launches[1].second, "/");
  EXPECT_TRUE(on_main);
}

TEST(SingleInstance, ALaunchRunsAloneWhenNoInstanceOrNoBusIsThere) {
  ASSERT_FALSE(launched_as_instance);
  EXPECT_EQ(second_launch(unique_id(), "/"), kRanAlone);
  // Another instance runs, but this launch cannot reach the session bus.
  SingleInstance primary(unique_id(), [](std::vector<std::string>, std::string) {});
  char* argv[] = {const_cast<char*>("vandrel-desktop"), nullptr};
  ASSERT_TRUE(primary.start(1, argv).ok());
  EXPECT_EQ(
      second_launch(unique_id(), "/", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}),
      kRanAlone);
}

}  // namespace
}  // namespace vandrel
