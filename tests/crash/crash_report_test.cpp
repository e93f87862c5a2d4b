/*
 * Runs the crash-child program as a separate process against a fake ingest endpoint and checks the
 * reports that arrive. For fatal signals the crashing run sends nothing, and a second run in
 * deliver mode sends the stored report exactly once. For an exception that leaves a task, the same
 * run sends it. Each body is parsed as an envelope of three parts, and every report must carry the
 * release and the breadcrumbs and none of the process's secrets.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/fake_ingest.h"
#include "support/temp_dir.h"

// The test's own environment, passed on to the child by posix_spawn.
extern char** environ;

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Exit {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
};

// Runs the crashing program and waits for its end (at most 30 s).
Exit run_child(const std::string& mode, const fs::path& folder, const std::string& endpoint) {
  std::string program = CRASH_CHILD, folder_text = folder.string(), endpoint_text = endpoint;
  char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), folder_text.data(),
                  endpoint_text.data(), nullptr};
  pid_t pid = 0;
  // A failed spawn, like a timeout below, returns Exit's defaults, status -1 and signal 0, which
  // the callers' expectations then reject.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  // Polls without blocking every 5 ms so a hung child can be killed at the deadline; the killed
  // child is reaped before returning.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(5ms);
  }
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

struct Envelope {
  nlohmann::json header, item, event;
};

// A body is a header line, an item header line and then the event, taken as the item's length in
// bytes after the second newline; a missing length gives an empty event, which the parser rejects
// with an exception.
Envelope parse_envelope(const std::string& body) {
  const size_t first = body.find('\n'), second = body.find('\n', first + 1);
  Envelope envelope;
  envelope.header = nlohmann::json::parse(body.substr(0, first));
  envelope.item = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
  envelope.event =
      nlohmann::json::parse(body.substr(second + 1, envelope.item.value("length", size_t(0))));
  return envelope;
}

std::vector<std::string> function_names(const nlohmann::json& event) {
  std::vector<std::string> names;
  // Takes the frames of the first exception only; a frame without a function name counts as an
  // empty string.
  for (const auto& frame : event["exception"]["values"][0]["stacktrace"]["frames"])
    names.push_back(frame.value("function", ""));
  return names;
}

bool names_function(const nlohmann::json& event, const std::string& function) {
  // Matches by substring, so a frame whose name contains the function's name counts.
  for (const auto& name : function_names(event))
    if (name.find(function) != std::string::npos) return true;
  return false;
}

void expect_common_report(const std::string& body) {
  const auto envelope = parse_envelope(body);
  EXPECT_EQ(envelope.header["dsn"],
            "https://0123456789abcdef0123456789abcdef@reports.vandrel.test/42");
  EXPECT_EQ(envelope.header["event_id"], envelope.event["event_id"]);
  EXPECT_EQ(envelope.item["type"], "event");
  EXPECT_EQ(envelope.event["release"], "vandrel-desktop@0.4.3");
  EXPECT_EQ(envelope.event["level"], "fatal");
  // The breadcrumbs are the activity's event names, oldest first, and nothing more.
  const auto& crumbs = envelope.event["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["message"], "watcher_started");
  EXPECT_EQ(crumbs[1]["message"], "uploaded");
  // Exactly three fields per breadcrumb, so no extra data rides along with the event name.
  for (const auto& crumb : crumbs) EXPECT_EQ(crumb.size(), 3u) << crumb.dump();
  // What the process knew and no report may carry.
  for (const char* secret : {"vk_live_0123456789SECRETKEY", "invoice-ACME-2026", "/home/ada"})
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  EXPECT_FALSE(envelope.event.contains("user"));
  EXPECT_FALSE(envelope.event.contains("server_name"));
}

TEST(CrashReport, AFatalSignalIsRecordedAndSentByTheNextStart) {
  const struct {
    std::string mode;
    int signal;
    std::string type;
    std::string function;  // a frame of the trace names it
  } cases[] = {
      {"segv", SIGSEGV, "SIGSEGV", "crash_on_second_thread"},
      {"abort", SIGABRT, "SIGABRT", "abort_on_main_thread"},
      {"terminate", SIGABRT, "SIGABRT", "throw_from_thread"},
      {"overflow", SIGSEGV, "SIGSEGV", "overflow_the_stack"},
      {"glib-overflow", SIGSEGV, "SIGSEGV", "overflow_the_stack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir folder;
    test::FakeIngest ingest;
    const Exit crashed = run_child(c.mode, folder.path(), ingest.endpoint());
    EXPECT_EQ(crashed.signal, c.signal);
    EXPECT_TRUE(ingest.bodies().empty());  // the sender had no time

    const Exit next = run_child("deliver", folder.path(), ingest.endpoint());
    EXPECT_EQ(next.status, 0);
    const auto bodies = ingest.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    expect_common_report(bodies[0]);
    const auto event = parse_envelope(bodies[0]).event;
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type);
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_TRUE(names_function(event, c.function)) << event["exception"].dump();
    // Only the terminate case has a message to check; the document path in it is replaced by
    // <path>.
    if (c.mode == "terminate") {
      EXPECT_EQ(exception["value"], "uncaught exception: cannot read <path>");
    }
    for (const auto& entry : fs::directory_iterator(folder.path()))
      EXPECT_NE(entry.path().extension(), ".envelope") << "sent reports are removed";

    // Sent once only.
    EXPECT_EQ(run_child("deliver", folder.path(), ingest.endpoint()).status, 0);
    // A third start finds no stored report and sends nothing more.
    EXPECT_EQ(ingest.bodies().size(), 1u);
  }
}

TEST(CrashReport, AnExceptionLeavingATaskIsSentAtOnceWithTheTraceOfItsThrow) {
  const struct {
    std::string mode;
    std::string value;
    std::string thrower;
  } cases[] = {
      {"task", "upload of <path> failed", "throw_from_task"},
      {"task-other", "unknown exception", "throw_other_from_task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir folder;
    test::FakeIngest ingest;
    const Exit run = run_child(c.mode, folder.path(), ingest.endpoint());
    // The task's report is sent before the child exits normally, with no second start.
    EXPECT_EQ(run.status, 0);
    const auto bodies = ingest.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    expect_common_report(bodies[0]);
    const auto event = parse_envelope(bodies[0]).event;
    // A std exception and a thrown int are reported under the same type; only the value differs.
    EXPECT_EQ(event["exception"]["values"][0]["type"], "fatal error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], c.value);
    EXPECT_TRUE(names_function(event, c.thrower)) << event["exception"].dump();
  }
}

}  // namespace
}  // namespace vandrel
