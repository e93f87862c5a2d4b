#include "platform/linux/content_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "platform/linux/web_view_host.h"
#include "ui/windows.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;
using test::pump_for;
using test::pump_until;
using test::run_in_page;
using test::wait_for_load;

TEST(ContentGuard, TellsTheLocalListenersAndTheProgramOnlyPathsApart) {
  const ContentGuard guard =
      ContentGuard::for_window("http://127.0.0.1:8080/app", true, {"/desktop/login"});
  const struct {
    const char* url;
    bool shut_out;
    bool program_only;
  } cases[] = {
      {"http://127.0.0.1:8080/x", false, false},  // the own origin
      {"http://127.0.0.1:8081/pair?code=x", true, false},
      {"http://127.0.0.1/", true, false},
      {"https://127.0.0.1:8080/", true, false},  // another scheme is another origin
      {"http://LOCALHOST:8080/", true, false},
      {"http://localhost.:9/", true, false},
      {"http://a.b.localhost:9/", true, false},
      {"http://notlocalhost:9/", false, false},
      {"http://user:pw@127.0.0.1:9/", true, false},
      {"http://[::1]:9/", true, false},
      {"http://[::ffff:7f00:1]:9/", true, false},
      {"http://0.0.0.0:9/", true, false},
      {"ws://127.0.0.1:9/", true, false},
      {"http://127.0.0.2:9/", false, false},  // no listener of ours is bound there
      {"https://app.example/", false, false},
      {"about:blank", false, false},
      {"http://127.0.0.1:8080/desktop/login?token=t", false, true},
      {"http://127.0.0.1:8080/desktop/login", false, true},
      {"http://127.0.0.1:8080/Desktop//LOGIN/?token=t", false, true},
      {"http://127.0.0.1:8080/desktop/%6Cogin?token=t", false, true},
      {"http://127.0.0.1:8080/desktop/login/more", false, false},
      {"http://127.0.0.1:8080/login", false, false},
      {"http://127.0.0.2:8080/desktop/login?token=t", false, false},  // not on the own origin
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard.shuts_out(c.url), c.shut_out) << c.url;
    EXPECT_EQ(guard.program_only(c.url), c.program_only) << c.url;
  }
  // A default port written or not is the same address; a query in another case is not.
  EXPECT_TRUE(same_address("HTTPS://App.Example:443/desktop/login?token=a",
                           "https://app.example/desktop/login?token=a"));
  EXPECT_FALSE(same_address("https://app.example/desktop/login?token=a",
                            "https://app.example/desktop/login?token=A"));
  EXPECT_FALSE(same_address("https://app.example/desktop/login?token=a",
                            "https://app.example/desktop/login?token=a&x"));
}

// The main window on the web application, served on loopback as in the program's own tests, with
// two more servers: another listener on 127.0.0.1, as the pairing server is, and another site.
class GuardedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    site_.set_default("/done", FakeAnswer::text(200, "", "text/plain"));
    listener_.set_default("/pair", FakeAnswer::text(200, "", "text/plain"));
  }

  // Built visible: its page would start loading at once, were its guard not still to come.
  GtkWebWindow& main_window(const std::string& page) {
    app_.set_default("/app", FakeAnswer::text(200, page, "text/html"));
    WebViewHostOptions options;  // nothing kept: the filter's store is a temporary folder
    options.choose_save_path = [](const SaveRequest&, GtkWindow*, SaveChosen done) {
      done(std::nullopt);
    };
    host_ = std::make_unique<WebViewHost>(loop_, std::move(options));
    WindowOptions window =
        main_window_options(app_.base_url() + "/app", [](const Navigation&) { return true; });
    window.visible = true;
    EXPECT_TRUE(host_->build_window(window).ok());
    GtkWebWindow* built = host_->window(kMainWindow);
    EXPECT_EQ(webkit_web_view_get_uri(built->web_view()), nullptr) << "loaded before its guard";
    EXPECT_TRUE(wait_for_load(built->web_view()));
    return *built;
  }

  // What a page of another site does in a frame of the application page: `script`, then it
  // reports to its own site that it is done.
  void serve_frame(const std::string& script) {
    site_.set_default("/frame",
                      FakeAnswer::text(200,
                                       "<!doctype html><body><script>(async () => {" + script +
                                           "\nawait fetch('/done');})();</script>",
                                       "text/html"));
  }

  std::string frame_page() const {
    return "<!doctype html><title>app</title><iframe src=\"" + site_.base_url() +
           "/frame\"></iframe>";
  }

  // Waits until the frame said it was done, then a little longer for what it set off.
  void wait_for_frame() {
    ASSERT_TRUE(pump_until([&] { return site_.requests_to("/done").size() > frames_done_; }));
    ++frames_done_;
    pump_for(500ms);
  }

  std::string shown(GtkWebWindow& window) { return webkit_web_view_get_uri(window.web_view()); }

  GtkLoop loop_;
  FakeService app_;
  FakeService listener_;
  FakeService site_{"127.0.0.2"};
  std::unique_ptr<WebViewHost> host_;
  size_t frames_done_ = 0;
};

TEST_F(GuardedWindowTest, NothingOfTheWindowReachesAnotherListenerOfThisComputer) {
  const std::string port = std::to_string(listener_.port());
  const std::string listener = "http://127.0.0.1:" + port;
  serve_frame(
      // Every road a frame has to a listener, each in more than one spelling.
      "const targets = ['" + listener + "/pair?code=a', 'http://localhost:" + port +
      "/pair?code=b', 'http://127.1:" + port + "/pair?code=c', 'http://2130706433:" + port +
      "/pair?code=d', '" + site_.base_url() +
      "/bounce'];"
      "for (const t of targets) { try { await fetch(t, {mode: 'no-cors'}); } catch (e) {} }"
      "new Image().src = '" +
      listener +
      "/pair?code=image';"
      "const f = document.createElement('iframe'); f.src = '" +
      listener +
      "/pair?code=iframe'; document.body.appendChild(f);"
      "const w = new Worker(URL.createObjectURL(new Blob([\"fetch('" +
      listener +
      "/pair?code=worker', {mode: 'no-cors'}).finally(() => postMessage(1));\"])));"
      "await new Promise(r => { w.onmessage = r; w.onerror = r; });"
      "await fetch('/reachable', {mode: 'no-cors'});");
  FakeAnswer bounce = FakeAnswer::text(302, "", "text/plain");
  bounce.headers.emplace_back("location", listener + "/pair?code=redirect");
  site_.set_default("/bounce", bounce);
  app_.set_default("/own", FakeAnswer::text(200, "", "text/plain"));
  // The application page itself, at once as it loads: its guard is already in place.
  GtkWebWindow& window = main_window(frame_page() + "<script>fetch('" + listener +
                                     "/pair?code=first', {mode: 'no-cors'}); fetch('" +
                                     app_.base_url() + "/own');</script>");
  wait_for_frame();
  EXPECT_TRUE(listener_.requests().empty());
  // The own origin and other sites stay reachable.
  EXPECT_EQ(app_.requests_to("/own").size(), 1u);
  EXPECT_EQ(site_.requests_to("/reachable").size(), 1u);
  EXPECT_EQ(site_.requests_to("/bounce").size(), 1u);

  // Nor may the frame, or the page, send the window itself there; the page stays.
  ASSERT_TRUE(run_in_page(window.web_view(), "window.__still_here = true;"));
  const std::vector<std::string> ways = {
      "document.querySelector('iframe').contentWindow.postMessage(0, '*');"
      "location.href = '" +
          listener + "/pair?code=top';",
      "location.href = '" + site_.base_url() + "/bounce';",
  };
  for (const auto& way : ways) {
    ASSERT_TRUE(run_in_page(window.web_view(), way));
    pump_for(700ms);
    EXPECT_EQ(shown(window), app_.base_url() + "/app") << way;
    EXPECT_EQ(run_in_page(window.web_view(), "return window.__still_here === true;"),
              nlohmann::json(true))
        << way;
  }
  EXPECT_TRUE(listener_.requests().empty());
}

TEST_F(GuardedWindowTest, ACrossSiteFrameCannotSendTheTopPageToTheListener) {
  serve_frame("top.location = 'http://127.0.0.1:" + std::to_string(listener_.port()) +
              "/pair?code=top';");
  GtkWebWindow& window = main_window(frame_page());
  wait_for_frame();
  pump_for(500ms);
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_EQ(shown(window), app_.base_url() + "/app");
}

TEST_F(GuardedWindowTest, TheLoginPageOpensOnlyForTheProgramsOwnLoadAndOnlyOnce) {
  app_.set_default(kLoginPagePath, FakeAnswer::text(200, "signed in", "text/html"));
  const std::string login = app_.base_url() + kLoginPagePath;
  FakeAnswer bounce = FakeAnswer::text(302, "", "text/plain");
  bounce.headers.emplace_back("location", login + "?token=redirect");
  site_.set_default("/bounce", bounce);
  serve_frame("try { await fetch('" + login +
              "?token=fetch', {mode: 'no-cors', credentials: 'include'}); } catch (e) {}"
              "new Image().src = '" +
              login +
              "?token=image';"
              "const f = document.createElement('iframe'); f.src = '" +
              login + "?token=iframe'; document.body.appendChild(f);");
  GtkWebWindow& window = main_window(frame_page());
  wait_for_frame();
  // Every request that reached the application with a token, however it spelled the path.
  const auto tokens = [&] {
    std::vector<std::string> sent;
    for (const auto& request : app_.requests())
      if (request.target.find("token=") != std::string::npos) sent.push_back(request.target);
    return sent;
  };
  EXPECT_EQ(tokens(), std::vector<std::string>{});

  // The program's own load proceeds.
  ASSERT_TRUE(window.navigate(login + "?token=ours").ok());
  ASSERT_TRUE(pump_until([&] { return shown(window) == login + "?token=ours"; }));
  ASSERT_TRUE(wait_for_load(window.web_view()));
  EXPECT_EQ(tokens(), std::vector<std::string>{"/desktop/login?token=ours"});

  // Every other way there is refused before its request leaves, and the page stays.
  ASSERT_TRUE(window.navigate(app_.base_url() + "/app").ok());
  ASSERT_TRUE(pump_until([&] { return shown(window) == app_.base_url() + "/app"; }));
  wait_for_frame();
  ASSERT_TRUE(run_in_page(window.web_view(), "window.__still_here = true;"));
  const std::vector<std::string> ways = {
      "location.href = '" + login + "?token=ours';",  // the program's address, a second time
      "location.href = '" + login + "?token=theirs';",
      "location.href = '" + app_.base_url() + "/Desktop//%6Cogin/?token=spelled';",
      "location.href = '" + site_.base_url() + "/bounce';",
      "document.querySelector('iframe').contentWindow.location = '" + login + "?token=frame';",
  };
  for (const auto& way : ways) {
    ASSERT_TRUE(run_in_page(window.web_view(), way));
    pump_for(700ms);
    EXPECT_EQ(shown(window), app_.base_url() + "/app") << way;
    EXPECT_EQ(run_in_page(window.web_view(), "return window.__still_here === true;"),
              nlohmann::json(true))
        << way;
  }
  EXPECT_EQ(tokens(), std::vector<std::string>{"/desktop/login?token=ours"});

  // The program's next load still proceeds.
  ASSERT_TRUE(window.navigate(login + "?token=next").ok());
  ASSERT_TRUE(pump_until([&] { return tokens().size() == 2; }));
  ASSERT_TRUE(wait_for_load(window.web_view()));
  EXPECT_EQ(tokens().back(), "/desktop/login?token=next");
}

}  // namespace
}  // namespace vandrel
