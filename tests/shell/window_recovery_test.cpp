// A window comes back by itself: after its web process was killed, and after a first load that
// failed because the service could not be reached; a guarded window whose web process's guard
// does not speak loads nothing, and says so.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "context/page_scripts.h"
#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "guard/main_window_guard.h"
#include "platform/linux/web_view_host.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/web_processes.h"
#include "ui/windows.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;
using test::pump_for;
using test::pump_until;
using test::run_in_page;
using test::wait_for_load;

// The web processes that this process started and that still run.
std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  for (const auto& process : test::web_processes_of(::getpid())) found.insert(process.pid);
  return found;
}

// The guard's module copied into a folder of the test's own, whole or cut short.
void copy_module(const fs::path& folder, bool truncated) {
  const fs::path built = fs::path(VANDREL_WEB_EXTENSIONS_DIR) / kGuardModule;
  std::ifstream in(built, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (truncated) bytes.resize(256);
  // A new file in its place: a web process that has the old one mapped keeps it.
  const fs::path next = folder / "next.tmp";
  std::ofstream(next, std::ios::binary) << bytes;
  fs::rename(next, folder / kGuardModule);
}

class WindowRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    before_ = web_processes();
    site_.set_default("/done", FakeAnswer::text(200, "", "text/plain"));
    listener_.set_default("/pair", FakeAnswer::text(200, "", "text/plain"));
  }

  WebViewHost& host() {
    if (host_) return *host_;
    options_.web_extensions_dir = extensions_.path();
    if (!fs::exists(extensions_.path() / kGuardModule)) copy_module(extensions_.path(), false);
    options_.steady_now = [this] { return now_; };
    options_.page = [this](const std::string& path) -> std::optional<std::string> {
      if (path != "/settings.html") return std::nullopt;
      return "<!doctype html><title>settings</title><script>"
             "window.__VANDREL__.core.invoke('state', {}).then(s => document.title = s.name);"
             "</script>";
    };
    for (const auto script : page_scripts()) options_.page_scripts.emplace_back(script);
    options_.on_call = [this](PageCall call) {
      ++state_calls_;
      call.request.responder->resolve(R"({"name":"held state"})");
    };
    // As the program does without a key: the address that failed loads again.
    options_.on_window_event = [this](WebWindow& window, const WindowEvent& event) {
      events_.push_back(event);
      if (event.kind == WindowEvent::Kind::kLoadAgain) (void)window.reload();
      return true;
    };
    host_ = std::make_unique<WebViewHost>(loop_, std::move(options_));
    return *host_;
  }

  // The main window, guarded as the program guards it, on `app`'s "/app".
  GtkWebWindow& main_window(FakeService& app) { return main_window(app.base_url()); }
  GtkWebWindow& main_window(const std::string& base) {
    WindowOptions window = main_window_options(base + "/app", [](const Navigation& navigation) {
      return navigation.url.find("/blocked") == std::string::npos;
    });
    window.guard = main_window_guard(base);
    window.visible = true;
    EXPECT_TRUE(host().build_window(window).ok());
    return *host().window(kMainWindow);
  }

  GtkWebWindow& settings() {
    EXPECT_TRUE(host().build_window(settings_window_options()).ok());
    return *host().window(kSettingsWindow);
  }

  // The page at `url` is shown, as the page itself says.
  static bool shows(GtkWebWindow& window, const std::string& url) {
    return pump_until(
        [&] {
          if (!wait_for_load(window.web_view())) return false;
          const char* uri = webkit_web_view_get_uri(window.web_view());
          return uri != nullptr && uri == url &&
                 run_in_page(window.web_view(), "return location.href;") == nlohmann::json(url);
        },
        60s);
  }

  static std::optional<nlohmann::json> title(GtkWebWindow& window) {
    return run_in_page(window.web_view(), "return document.title;");
  }

  // Kills every web process that the test's windows started, and waits until they are gone.
  void kill_web_processes() {
    std::set<pid_t> killed;
    for (pid_t pid : web_processes())
      if (!before_.contains(pid) && !ended_.contains(pid)) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        killed.insert(pid);
      }
    ASSERT_FALSE(killed.empty()) << "no web process of the window";
    ended_.insert(killed.begin(), killed.end());
  }

  size_t count(WindowEvent::Kind kind) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                             [&](const WindowEvent& e) { return e.kind == kind; }));
  }

  // What a page of another site does in a frame of the application page: a request to the other
  // listener, then word to its own site.
  std::string frame_page() {
    site_.set_default("/frame",
                      FakeAnswer::text(200,
                                       "<!doctype html><script>(async () => {"
                                       "try { await fetch('http://127.0.0.1:" +
                                           std::to_string(listener_.port()) +
                                           "/pair?code=frame', {mode: 'no-cors'}); } catch (e) {}"
                                           "await fetch('/done');})();</script>",
                                       "text/html"));
    return "<!doctype html><title>app</title><iframe src=\"" + site_.base_url() +
           "/frame\"></iframe>";
  }

  GtkLoop loop_;
  std::set<pid_t> before_;
  std::set<pid_t> ended_;
  test::TempDir extensions_;
  WebViewHostOptions options_;
  std::chrono::steady_clock::time_point now_;
  std::vector<WindowEvent> events_;
  size_t state_calls_ = 0;
  FakeService app_;
  FakeService listener_;
  FakeService site_{test::foreign_site()};
  std::unique_ptr<WebViewHost> host_;
};

// The module's word, however the window's own handler took it.
gboolean count_ready(GSignalInvocationHint*, guint, const GValue* values, gpointer counted) {
  auto* message = static_cast<WebKitUserMessage*>(g_value_get_object(&values[1]));
  if (g_strcmp0(webkit_user_message_get_name(message), kGuardReadyMessage) == 0)
    ++*static_cast<int*>(counted);
  return TRUE;
}

TEST_F(WindowRecoveryTest, AGuardedWindowsPageComesBackInANewWebProcessThatHoldsTheRules) {
  int ready = 0;
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  const guint signal = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_NE(signal, 0u);
  const gulong hook = g_signal_add_emission_hook(signal, 0, count_ready, &ready, nullptr);
  app_.set_default("/app", FakeAnswer::text(200, frame_page(), "text/html"));
  GtkWebWindow& window = main_window(app_);
  ASSERT_TRUE(shows(window, app_.base_url() + "/app"));
  ASSERT_TRUE(pump_until([&] { return site_.requests_to("/done").size() == 1; }));
  EXPECT_EQ(ready, 1);

  kill_web_processes();
  ASSERT_TRUE(pump_until([&] { return app_.requests_to("/app").size() == 2; }))
      << "the page did not load again";
  ASSERT_TRUE(shows(window, app_.base_url() + "/app"));
  EXPECT_EQ(ready, 2) << "the new web process's guard did not speak";
  // The frame ran again, in the new process, and still reached nothing of this computer's.
  ASSERT_TRUE(pump_until([&] { return site_.requests_to("/done").size() == 2; }));
  pump_for(300ms);
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_TRUE(events_.empty());
  g_signal_remove_emission_hook(signal, hook);
}

// The module cannot be loaded into the new web process: the page does not come back unguarded.
TEST_F(WindowRecoveryTest, ANewWebProcessWhoseGuardDoesNotSpeakLoadsNothing) {
  options_.guard_ready_timeout = 1500ms;
  app_.set_default("/app", FakeAnswer::text(200, "<!doctype html><title>app</title>", "text/html"));
  GtkWebWindow& window = main_window(app_);
  ASSERT_TRUE(shows(window, app_.base_url() + "/app"));
  copy_module(extensions_.path(), true);
  test::StderrCapture stderr_capture;

  kill_web_processes();
  ASSERT_TRUE(pump_until([&] { return count(WindowEvent::Kind::kCannotLoad) == 1; }));
  EXPECT_NE(events_.back().error.find("did not say within 1500 ms that it holds its rules"),
            std::string::npos)
      << events_.back().error;
  EXPECT_NE(stderr_capture.text().find("cannot load any page"), std::string::npos);
  EXPECT_FALSE(window.navigate(app_.base_url() + "/app").ok());
  EXPECT_FALSE(window.reload().ok());
  pump_for(500ms);
  EXPECT_EQ(app_.requests_to("/app").size(), 1u);
}

TEST_F(WindowRecoveryTest, ALocalWindowShowsItsPageAgainWithTheStateItAsksFor) {
  GtkWebWindow& window = settings();
  ASSERT_TRUE(pump_until([&] { return title(window) == nlohmann::json("held state"); }));
  ASSERT_EQ(state_calls_, 1u);
  kill_web_processes();
  ASSERT_TRUE(pump_until([&] { return state_calls_ == 2; })) << "the page did not load again";
  EXPECT_TRUE(pump_until([&] { return title(window) == nlohmann::json("held state"); }));
  EXPECT_EQ(webkit_web_view_get_uri(window.web_view()),
            std::string(kPageOrigin) + "/settings.html");
}

// Ends spread over more than a minute are each recovered from; the third within a minute stops it,
// until the user opens the window.
TEST_F(WindowRecoveryTest, AWebProcessThatKeepsEndingStopsTheReloadsAndSaysWhy) {
  GtkWebWindow& window = settings();
  ASSERT_TRUE(pump_until([&] { return state_calls_ == 1; }));
  size_t shown = 1;
  for (const auto at : {0s, 30s, 70s}) {
    now_ = std::chrono::steady_clock::time_point() + at;
    kill_web_processes();
    ASSERT_TRUE(pump_until([&] { return state_calls_ == shown + 1; }))
        << "not back after the end at " << at.count() << " s";
    ++shown;
  }
  test::StderrCapture stderr_capture;
  now_ = std::chrono::steady_clock::time_point() + 80s;
  kill_web_processes();
  ASSERT_TRUE(pump_until([&] { return count(WindowEvent::Kind::kCannotLoad) == 1; }));
  EXPECT_NE(events_.back().error.find("its web process ended 3 times within a minute"),
            std::string::npos)
      << events_.back().error;
  EXPECT_NE(stderr_capture.text().find("the window `settings` cannot load any page"),
            std::string::npos);
  EXPECT_FALSE(window.reload().ok());
  pump_for(1s);
  EXPECT_EQ(state_calls_, 4u);

  // Opened by the user, the window tries once more.
  now_ += 5s;
  ASSERT_TRUE(window.show().ok());
  ASSERT_TRUE(pump_until([&] { return state_calls_ == 5; })) << "not back when opened";
  EXPECT_TRUE(window.reload().ok());
}

// The service is not up when the window first loads; the window asks to load again by itself
// (2 s, then doubling), when it is shown and when the network comes back, until the service
// answers.
TEST_F(WindowRecoveryTest, AFirstLoadThatFailedLoadsAgainUntilTheServiceAnswers) {
  const uint16_t port = test::free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  GtkWebWindow& window = main_window(base);
  const auto asked = [&] { return count(WindowEvent::Kind::kLoadAgain); };
  ASSERT_TRUE(pump_until([&] { return asked() == 1; }, 30s)) << "no load again after the failure";
  // At once, not at the back-off's next step.
  ASSERT_TRUE(window.show().ok());
  EXPECT_EQ(asked(), 2u);
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  EXPECT_EQ(asked(), 3u);

  FakeService app("127.0.0.1", port);
  app.set_default("/app", FakeAnswer::text(200, "<!doctype html><title>app</title>", "text/html"));
  ASSERT_TRUE(shows(window, base + "/app"));
  const size_t loaded_after = asked();

  // Loaded: nothing is owed, nor after an answer with an error status or a cancelled load.
  app.set_default("/app", FakeAnswer::text(503, "<!doctype html><title>down</title>", "text/html"));
  ASSERT_TRUE(window.reload().ok());
  ASSERT_TRUE(pump_until([&] { return title(window) == nlohmann::json("down"); }));
  ASSERT_TRUE(window.navigate(base + "/blocked").ok());
  pump_for(300ms);
  ASSERT_TRUE(window.show().ok());
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  EXPECT_EQ(asked(), loaded_after);
}

// A module file cut short: the window waits for it no longer than its bound, then loads nothing
// and says why.
TEST_F(WindowRecoveryTest, AGuardModuleThatCannotBeLoadedLoadsNothingAndSaysSo) {
  copy_module(extensions_.path(), true);
  options_.guard_ready_timeout = 1500ms;
  test::StderrCapture stderr_capture;
  GtkWebWindow& window = main_window(app_);
  ASSERT_TRUE(pump_until([&] { return count(WindowEvent::Kind::kCannotLoad) == 1; }, 60s));
  const std::string error = events_.back().error;
  EXPECT_NE(error.find("the window `main` cannot load any page: the web process's guard " +
                       std::string(kGuardModule) + " did not say within 1500 ms"),
            std::string::npos)
      << error;
  EXPECT_NE(stderr_capture.text().find(error), std::string::npos);
  EXPECT_FALSE(window.navigate(app_.base_url() + "/app").ok());
  EXPECT_FALSE(window.reload().ok());
  pump_for(500ms);
  EXPECT_TRUE(app_.requests().empty());
}

}  // namespace
}  // namespace vandrel
