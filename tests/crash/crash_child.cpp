// A program that starts the crash-report client and then crashes in the way its first argument
// names, for the crash tests: crash-child MODE FOLDER ENDPOINT.
//   segv       a null write on a second thread
//   abort      std::abort on the main thread
//   terminate  an exception that nothing catches, on a second thread
//   overflow   unbounded recursion in a task (the stack runs out)
//   glib-overflow  the same on a thread that GLib starts
//   task       an exception that leaves a task; the process lives on until its report is sent
//   task-other the same with an exception that is no std::exception
//   deliver    a next start: sends what the last run left, then exits

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "activity/activity_log.h"
#include "crash/crash_reporter.h"
#include "crash/release.h"
#include "credentials/api_key_store.h"
#include "runtime/runtime.h"
#include "support/test_app.h"
#include "util/fatal.h"

namespace fs = std::filesystem;

// Secrets and a document path that the process knows and no report may carry.
constexpr const char* kApiKey = "vk_live_0123456789SECRETKEY";
constexpr const char* kDocument = "/home/ada/Documents/invoice-ACME-2026.pdf";

volatile int* volatile null_target = nullptr;

// The null write is the crash under test: the undefined-behaviour check would end the process
// before the signal does.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void crash_on_second_thread() {
  *null_target = 42;
}
extern "C" __attribute__((noinline)) void abort_on_main_thread() { std::abort(); }
extern "C" __attribute__((noinline)) void throw_from_thread() {
  throw std::runtime_error(std::string("cannot read ") + kDocument);
}
extern "C" __attribute__((noinline)) void throw_from_task() {
  throw vandrel::FatalError(std::string("upload of ") + kDocument + " failed");
}
extern "C" __attribute__((noinline)) void throw_other_from_task() { throw 42; }

volatile int recursion_limit = 1 << 30;  // never reached: the stack runs out first
extern "C" __attribute__((noinline)) int overflow_the_stack(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  if (depth >= recursion_limit) return 0;
  return overflow_the_stack(depth + 1) + frame[0];
}

bool no_reports_left(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".envelope") return false;
  return true;
}

void wait_for_delivery(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!no_reports_left(folder) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const fs::path folder = argv[2];
  auto address = vandrel::parse_report_address(
      "https://0123456789abcdef0123456789abcdef@reports.vandrel.test/42");
  if (!address) return 3;
  const auto guard =
      vandrel::start_crash_reporter({*address, vandrel::release_name(), folder, argv[3]});

  ::setenv("VANDREL_TEST_TOKEN", kApiKey, 1);
  vandrel::test::TestApp app;
  (void)vandrel::store_api_key(app, kApiKey);
  vandrel::log_activity(app, "watcher_started", kDocument);
  vandrel::log_activity(app, "uploaded", kDocument, {{"key", kApiKey}});

  if (mode == "segv") std::thread(crash_on_second_thread).join();
  if (mode == "abort") abort_on_main_thread();
  if (mode == "terminate") std::thread(throw_from_thread).join();
  if (mode == "overflow") {
    app.app().runtime().spawn([] { (void)overflow_the_stack(0); });
    app.app().runtime().join_all();
  }
  if (mode == "glib-overflow") {
    g_thread_join(g_thread_new(
        "worker",
        [](gpointer) -> gpointer {
          (void)overflow_the_stack(0);
          return nullptr;
        },
        nullptr));
  }
  if (mode == "task" || mode == "task-other") {
    app.app().runtime().spawn(mode == "task" ? throw_from_task : throw_other_from_task);
    app.app().runtime().join_all();
  }
  wait_for_delivery(folder);
  return 0;
}
