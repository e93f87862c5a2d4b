#include "guard/content_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/service_address.h"
#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "guard/main_window_guard.h"
#include "platform/linux/web_view_host.h"
#include "support/temp_dir.h"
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

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The main window on the web application, served on loopback as in the program's own tests, with
// two more servers: another listener on 127.0.0.1, as the pairing server is, and another site, on
// another computer.
class GuardedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    site_.set_default("/done", FakeAnswer::text(200, "", "text/plain"));
    listener_.set_default("/pair", FakeAnswer::text(200, "", "text/plain"));
  }

  // Built visible: its page would start loading at once, were its guard not still to come. Its
  // guard is the program's, for the service at `app`.
  GtkWebWindow& main_window(const std::string& page, FakeService& app,
                            WebViewHostOptions options = {}) {
    app.set_default("/app", FakeAnswer::text(200, page, "text/html"));
    // Nothing kept unless the test says: the filter's store is then a temporary folder.
    options.choose_save_path = [](const SaveRequest&, GtkWindow*, SaveChosen done) {
      done(std::nullopt);
    };
    options.open_external = [this](const std::string& url) { opened_.push_back(url); };
    if (!options.web_extensions_dir) options.web_extensions_dir = VANDREL_WEB_EXTENSIONS_DIR;
    options.on_window_event = [this](WebWindow&, const WindowEvent& event) {
      events_.push_back(event);
      return true;
    };
    host_ = std::make_unique<WebViewHost>(loop_, std::move(options));
    WindowOptions window =
        main_window_options(app.base_url() + "/app", [](const Navigation&) { return true; });
    // The program's window address is the service's base address, whose sign-in page it guards.
    window.guard = main_window_guard(app.base_url());
    window.visible = true;
    EXPECT_TRUE(host_->build_window(window).ok());
    GtkWebWindow* built = host_->window(kMainWindow);
    EXPECT_EQ(webkit_web_view_get_uri(built->web_view()), nullptr) << "loaded before its guard";
    return *built;
  }

  GtkWebWindow& main_window(const std::string& page) {
    GtkWebWindow& window = main_window(page, app_);
    EXPECT_TRUE(wait_for_page(window));
    return window;
  }

  // Waits until the window has loaded a page of its own, past the blank page that starts its web
  // process.
  // The view names the address it was sent to before its load starts: the page that is shown is
  // asked where it is.
  static bool wait_for_page(GtkWebWindow& window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!wait_for_load(window.web_view())) return false;
      const char* uri = webkit_web_view_get_uri(window.web_view());
      if (uri != nullptr && std::string_view(uri).starts_with("http") &&
          run_in_page(window.web_view(), "return location.href;") == nlohmann::json(uri))
        return true;
      pump_for(50ms);
    }
    return false;
  }

  // Every request that reached `app` with a token, however it spelled the path.
  static std::vector<std::string> tokens(const FakeService& app) {
    std::vector<std::string> sent;
    for (const auto& request : app.requests())
      if (request.target.find("token=") != std::string::npos) sent.push_back(request.target);
    return sent;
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
  std::vector<std::string> opened_;
  std::vector<WindowEvent> events_;
  FakeService app_;
  FakeService listener_;
  FakeService site_{test::foreign_site()};
  std::unique_ptr<WebViewHost> host_;
  size_t frames_done_ = 0;
};

TEST_F(GuardedWindowTest, NothingOfTheWindowReachesAnotherListenerOfThisComputer) {
  const std::string port = std::to_string(listener_.port());
  const std::string listener = "http://127.0.0.1:" + port;
  serve_frame(
      // Every road a frame has to a listener, each in more than one spelling.
      "const hosts = ['127.0.0.1', 'localhost', '127.1', '2130706433', 'localhost..', "
      "'a!b.localhost', 'a~b.localhost', 'a$b.localhost', 'a+b.localhost', 'a%21b.localhost', "
      "'!.localhost'];"
      "const targets = hosts.map(h => 'http://' + h + ':" +
      port +
      "/pair?code=' + encodeURIComponent(h));"
      "targets.push('" +
      site_.base_url() +
      "/bounce');"
      "for (const t of targets) { try { await fetch(t, {mode: 'no-cors'}); } catch (e) {} }"
      "for (const h of hosts) {"
      "  new Image().src = 'http://' + h + ':" +
      port +
      "/pair?code=image';"
      "  try { new WebSocket('ws://' + h + ':" +
      port +
      "/pair?code=socket'); } catch (e) {} }"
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
      // An escape that does not decode: the address is still read, and refused.
      "location.href = '" + listener + "/%zz';",
      "location.href = 'http://a!b.localhost:" + port + "/pair?code=top';",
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
  // Nor back to the blank page that started the window's web process.
  ASSERT_TRUE(run_in_page(window.web_view(), "history.back();"));
  pump_for(700ms);
  EXPECT_EQ(shown(window), app_.base_url() + "/app");
}

TEST_F(GuardedWindowTest, TheLoginPageOpensOnlyForTheProgramsOwnLoadAndOnlyOnce) {
  app_.set_default(std::string(kLoginPagePath), FakeAnswer::text(200, "signed in", "text/html"));
  const std::string login = app_.base_url() + std::string(kLoginPagePath);
  FakeAnswer bounce = FakeAnswer::text(302, "", "text/plain");
  bounce.headers.emplace_back("location", login + "?token=redirect");
  site_.set_default("/bounce", bounce);
  // Spellings that a server may read as the sign-in page, with no click.
  serve_frame("const app = '" + app_.base_url() +
              "';"
              "const spellings = ['/desktop/login?token=plain', '/desktop/login?token=hash#%zz', "
              "'/desktop/login?token=amp&x=%zz', '/desktop/login?token=pct%', "
              "'/desktop/login;x?token=semi', '/desktop/login;?token=semi2', "
              "'/desktop/login%3Bx?token=esc', '/desktop/login%00?token=nul', "
              "'/desktop/login%20?token=space', '/desktop/login.?token=dot', "
              "'/desktop/%6Cogin?token=hex', '/desktop//LOGIN?token=case'];"
              "for (const s of spellings) {"
              "  try { await fetch(app + s, {mode: 'no-cors', credentials: 'include'}); }"
              "  catch (e) {}"
              "  new Image().src = app + s;"
              "  const f = document.createElement('iframe'); f.src = app + s;"
              "  document.body.appendChild(f); }");
  GtkWebWindow& window = main_window(frame_page());
  wait_for_frame();
  const auto tokens = [&] { return GuardedWindowTest::tokens(app_); };
  EXPECT_EQ(tokens(), std::vector<std::string>{});

  // The program's own load proceeds.
  ASSERT_TRUE(window.navigate(login + "?token=ours").ok());
  ASSERT_TRUE(pump_until([&] { return shown(window) == login + "?token=ours"; }));
  ASSERT_TRUE(wait_for_page(window));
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
      "location.href = '" + login + ";x?token=semi';",
      "location.href = '" + login + "?token=theirs#%zz';",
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
  ASSERT_TRUE(wait_for_page(window));
  EXPECT_EQ(tokens().back(), "/desktop/login?token=next");
}

// A service on this computer's port 80, which no address names: its pages load and reach it, and
// its sign-in page stays the program's.
TEST_F(GuardedWindowTest, AServiceOnTheDefaultPortLoadsAndKeepsItsSignInPage) {
  std::unique_ptr<FakeService> app;
  ASSERT_NO_THROW(app = std::make_unique<FakeService>("127.0.0.1", 80));
  ASSERT_EQ(app->base_url(), "http://127.0.0.1");
  app->set_default("/own", FakeAnswer::text(200, "", "text/plain"));
  app->set_default("/desktop/login", FakeAnswer::text(200, "signed in", "text/html"));
  serve_frame("const login = '" + app->base_url() +
              "/desktop/login';"
              "try { await fetch(login + '?token=fetch', {mode: 'no-cors', credentials: "
              "'include'}); } catch (e) {}"
              "new Image().src = login + '?token=image';"
              "const f = document.createElement('iframe'); f.src = login + '?token=iframe';"
              "document.body.appendChild(f);");
  GtkWebWindow& window = main_window(frame_page() + "<script>fetch('/own');</script>", *app);
  ASSERT_TRUE(wait_for_page(window));
  EXPECT_EQ(shown(window), "http://127.0.0.1/app");
  wait_for_frame();
  EXPECT_EQ(app->requests_to("/own").size(), 1u);
  EXPECT_EQ(tokens(*app), std::vector<std::string>{});

  ASSERT_TRUE(window.navigate("http://127.0.0.1/desktop/login?token=ours").ok());
  ASSERT_TRUE(pump_until([&] { return !tokens(*app).empty(); }));
  ASSERT_TRUE(wait_for_page(window));
  EXPECT_EQ(tokens(*app), std::vector<std::string>{"/desktop/login?token=ours"});
}

// A worker's requests are judged by the window whose page started it, whatever other windows are
// open: the local windows have no guard of their own.
TEST_F(GuardedWindowTest, WorkersReachNothingOfOursWhileAnotherWindowIsOpen) {
  const std::string port = std::to_string(listener_.port());
  const std::string listener = "http://127.0.0.1:" + port;
  const std::string login = app_.base_url() + "/desktop/login";
  const std::string roads = "fetch('" + listener +
                            "/pair?code=fetch', {mode: 'no-cors'}).catch(() => {});"
                            "fetch('" +
                            login +
                            "?token=worker', {mode: 'no-cors', credentials: 'include'})"
                            ".catch(() => {});"
                            "try { importScripts('" +
                            listener +
                            "/pair?code=import'); } catch (e) {}"
                            "try { new WebSocket('ws://127.0.0.1:" +
                            port +
                            "/pair?code=socket'); } catch (e) {}"
                            "try { new EventSource('" +
                            listener +
                            "/pair?code=events'); } catch (e) {}"
                            "fetch('/worker-ran');";
  site_.set_default("/shared.js",
                    FakeAnswer::text(200, roads + "onconnect = e => e.ports[0].postMessage(1);",
                                     "text/javascript"));
  site_.set_default("/service.js", FakeAnswer::text(200, roads, "text/javascript"));
  site_.set_default("/worker-ran", FakeAnswer::text(200, "", "text/plain"));
  serve_frame(
      "const shared = new SharedWorker('/shared.js');"
      "await new Promise(r => { shared.port.onmessage = r; shared.onerror = r; "
      "setTimeout(r, 5000); });"
      "try { await navigator.serviceWorker.register('/service.js'); } catch (e) {}"
      "await new Promise(r => setTimeout(r, 1000));");

  WebViewHostOptions options;
  options.page = [](const std::string&) -> std::optional<std::string> {
    return "<!doctype html><title>local</title>";
  };
  GtkWebWindow& window = main_window("<!doctype html><title>app</title>", app_, std::move(options));
  ASSERT_TRUE(wait_for_page(window));
  // The onboarding or the settings window, made after the main one.
  ASSERT_TRUE(host_->build_window(onboarding_window_options()).ok());
  ASSERT_TRUE(wait_for_load(host_->window(kOnboardingWindow)->web_view()));

  app_.set_default("/frames", FakeAnswer::text(200, frame_page(), "text/html"));
  ASSERT_TRUE(window.navigate(app_.base_url() + "/frames").ok());
  wait_for_frame();
  pump_for(1500ms);
  ASSERT_GE(site_.requests_to("/worker-ran").size(), 1u) << "the shared worker never ran";
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});
}

// One click of the user in a frame, on a link that opens a new window: the browser gets it only
// when the guard admits it, never for a listener of this computer, the sign-in page or what it
// cannot read.
TEST_F(GuardedWindowTest, ANewWindowGoesToTheBrowserOnlyWhenTheGuardAdmitsIt) {
  const std::string port = std::to_string(listener_.port());
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + port + "/pair?code=blank",
      "http://localhost:" + port + "/pair?code=blank",
      "http://a!b.localhost:" + port + "/pair?code=blank",
      app_.base_url() + "/desktop/login?token=blank",
      "http://127.0.0.1:" + port + "/%zz",
      site_.base_url() + "/elsewhere",
  };
  nlohmann::json list = urls;
  // One large link that takes the next address after each click.
  site_.set_default(
      "/frame", FakeAnswer::text(200,
                                 "<!doctype html><body style=\"margin:0\"><a id=l target=_blank "
                                 "style=\"display:block;height:400px\">link</a><script>"
                                 "const urls = " +
                                     list.dump() +
                                     "; let i = 0; l.href = urls[0];"
                                     "l.addEventListener('click', () => setTimeout(() => {"
                                     "  ++i; if (i < urls.length) l.href = urls[i];"
                                     "  fetch('/clicked'); }, 0));"
                                     "fetch('/done');</script>",
                                 "text/html"));
  site_.set_default("/clicked", FakeAnswer::text(200, "", "text/plain"));
  GtkWebWindow& window =
      main_window("<!doctype html><body style=\"margin:0\"><iframe src=\"" + site_.base_url() +
                  "/frame\" style=\"border:0;width:600px;height:400px\"></iframe>");
  wait_for_frame();
  // Where the link is on the screen: inside the frame, at the page's top left.
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
  const std::string click_on_link =
      "mousemove " + std::to_string(x + 100) + " " + std::to_string(y + 100) + " click 1";
  for (size_t click = 1; click <= urls.size(); ++click) {
    ASSERT_TRUE(test::type_keys(click_on_link));
    ASSERT_TRUE(pump_until([&] { return site_.requests_to("/clicked").size() == click; }))
        << urls[click - 1];
    pump_for(200ms);
  }
  EXPECT_EQ(opened_, std::vector<std::string>{site_.base_url() + "/elsewhere"});
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});
  EXPECT_EQ(shown(window), app_.base_url() + "/app");
}

// The service answers the program's sign-in with redirects of its own, one of which drops the
// token: the sign-in goes on.
TEST_F(GuardedWindowTest, TheServicesRedirectsOfTheProgramsSignInGoOn) {
  FakeAnswer drop_token = FakeAnswer::text(302, "", "text/plain");
  drop_token.headers.emplace_back("location", "/desktop/login/welcome");
  app_.set_default("/desktop/login", drop_token);
  app_.set_default("/desktop/login/welcome", FakeAnswer::text(200, "signed in", "text/html"));
  GtkWebWindow& window = main_window("<!doctype html><title>app</title>");
  ASSERT_TRUE(window.navigate(app_.base_url() + "/desktop/login?token=ours").ok());
  ASSERT_TRUE(
      pump_until([&] { return shown(window) == app_.base_url() + "/desktop/login/welcome"; }));
  ASSERT_TRUE(wait_for_page(window));
  EXPECT_EQ(app_.requests_to("/desktop/login/welcome").size(), 1u);

  // A page's own way to that redirect is refused at its first step.
  ASSERT_TRUE(window.navigate(app_.base_url() + "/app").ok());
  ASSERT_TRUE(pump_until([&] { return shown(window) == app_.base_url() + "/app"; }));
  ASSERT_TRUE(wait_for_page(window));
  ASSERT_TRUE(run_in_page(window.web_view(),
                          "location.href = '" + app_.base_url() + "/desktop/login?token=theirs';"));
  pump_for(700ms);
  EXPECT_EQ(shown(window), app_.base_url() + "/app");
  EXPECT_EQ(tokens(app_), std::vector<std::string>{"/desktop/login?token=ours"});
}

// Media of a frame redirected to a shut-out address, by the frame's site or by the application's
// own origin: nothing reaches the address, and the window goes on (a media load that the content
// filter failed at its redirect stopped the web process for good).
TEST_F(GuardedWindowTest, AMediaRedirectToAShutOutAddressStopsNothing) {
  const std::string listener = "http://127.0.0.1:" + std::to_string(listener_.port());
  const auto redirect = [](const std::string& to) {
    FakeAnswer answer = FakeAnswer::text(302, "", "text/plain");
    answer.headers.emplace_back("location", to);
    return answer;
  };
  site_.set_default("/to-listener", redirect(listener + "/pair?code=media"));
  site_.set_default("/to-login", redirect(app_.base_url() + "/desktop/login?token=media"));
  app_.set_default("/to-listener", redirect(listener + "/pair?code=own"));
  site_.set_default("/tick", FakeAnswer::text(200, "", "text/plain"));
  serve_frame("for (const source of ['/to-listener', '/to-login', '" + app_.base_url() +
              "/to-listener']) {"
              "  const video = document.createElement('video'); video.src = source;"
              "  document.body.appendChild(video);"
              "  new Audio(source).play().catch(() => {}); }"
              "setInterval(() => fetch('/tick'), 100);");
  GtkWebWindow& window = main_window(frame_page());
  wait_for_frame();
  const size_t ticks = site_.requests_to("/tick").size();
  pump_for(3000ms);
  EXPECT_GE(site_.requests_to("/tick").size(), ticks + 10) << "the frame's timers stopped";
  EXPECT_EQ(run_in_page(window.web_view(), "return document.title;"), nlohmann::json("app"));
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});
  EXPECT_GE(site_.requests_to("/to-listener").size(), 1u);
}

// A frame of the application's own site, its fetch and its image with credentials and a token,
// on spellings that servers read as the sign-in page: none reaches the service, while an
// ordinary path, in Hebrew, does.
TEST_F(GuardedWindowTest, AFrameReachesTheSignInPageInNoSpellingAServerMayRead) {
  const std::vector<std::string> spellings = {
      "/desktop;x/login",       "/desktop;/login",           "/;x/desktop/login",
      "/x/..%2Fdesktop/login",  "/x/%2e%2e%2fdesktop/login", "/x/%252e%252e/desktop/login",
      "/desktop/.%2Flogin",     "/x/..;/desktop/login",      "/de%C5%BFktop/login",
      "/des%E2%84%AAtop/login", "/%EF%BD%84esktop/login",    "/desk%C2%ADtop/login",
      "/desktop/%%36%63ogin",   "/x/%E2%80%A5/desktop/login"};
  app_.set_default("/*", FakeAnswer::text(200, "", "text/plain"));
  app_.set_default("/frame",
                   FakeAnswer::text(200,
                                    "<!doctype html><script>(async () => {"
                                    "for (const s of " +
                                        nlohmann::json(spellings).dump() +
                                        ") {"
                                        "  const to = s + '?token=theirs';"
                                        "  try { await fetch(to, {credentials: 'include'}); }"
                                        "  catch (e) {}"
                                        "  new Image().src = to; }"
                                        "await fetch('/%D7%A9%D7%9C%D7%95%D7%9D?ordinary');"
                                        "await fetch('/done');})();</script>",
                                    "text/html"));
  main_window("<!doctype html><title>app</title><iframe src=\"/frame\"></iframe>");
  ASSERT_TRUE(pump_until([&] { return !app_.requests_to("/done").empty(); }));
  pump_for(500ms);
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});
  EXPECT_EQ(app_.requests_to("/%D7%A9%D7%9C%D7%95%D7%9D").size(), 1u);
}

// The module's exemption: a page that loads its own address as media, after history.pushState
// or not, and has it redirected to the sign-in page with another account's token. Only the
// program's own load passes unjudged, and its mark reaches no server. The page is the
// application's own, with a redirect on its origin, and then another site's, reached from it.
TEST_F(GuardedWindowTest, MediaOfThePagesOwnAddressIsJudgedAtEveryRedirect) {
  const std::string login = app_.base_url() + std::string(kLoginPagePath);
  FakeAnswer to_login = FakeAnswer::text(302, "", "text/plain");
  to_login.headers.emplace_back("location", login + "?token=theirs");
  app_.set_default("/bounce", to_login);
  site_.set_default("/top", to_login);
  site_.set_default("/moved", to_login);
  const std::string media =
      "for (const way of [() => { const v = document.createElement('video'); v.src = "
      "location.href; document.body.appendChild(v); }, () => new Audio(location.href).play()"
      ".catch(() => {})]) way();";
  // The page that another site serves at its first request: the rest are redirected.
  site_.enqueue("/top",
                FakeAnswer::text(200,
                                 "<!doctype html><title>top</title><body><script>" + media +
                                     "history.pushState({}, '', '/moved');" + media + "</script>",
                                 "text/html"));
  GtkWebWindow& window = main_window(
      "<!doctype html><title>app</title><body><script>history.pushState({}, '', '/bounce');" +
      media + "</script>");
  ASSERT_TRUE(pump_until([&] { return app_.requests_to("/bounce").size() >= 2; }));
  pump_for(1000ms);
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});

  ASSERT_TRUE(run_in_page(window.web_view(), "location.href = '" + site_.base_url() + "/top';"));
  ASSERT_TRUE(pump_until([&] {
    return site_.requests_to("/top").size() >= 3 && site_.requests_to("/moved").size() >= 2;
  }));
  pump_for(1000ms);
  EXPECT_EQ(shown(window), site_.base_url() + "/moved");
  EXPECT_EQ(tokens(app_), std::vector<std::string>{});

  // The program's own load still signs in, and its mark stays with it.
  ASSERT_TRUE(window.navigate(login + "?token=ours").ok());
  ASSERT_TRUE(pump_until([&] { return !tokens(app_).empty(); }));
  EXPECT_EQ(tokens(app_), std::vector<std::string>{"/desktop/login?token=ours"});
  for (const auto* service : {&app_, &site_})
    for (const auto& request : service->requests())
      EXPECT_FALSE(request.header(kProgramLoadHeader)) << request.target;
}

// A cache folder where the filter cannot be compiled (here a file stands in its place): it is
// compiled in a private temporary folder, and the window loads guarded.
TEST_F(GuardedWindowTest, AFilterThatCannotBeCompiledInTheCacheIsCompiledElsewhere) {
  test::TempDir folder;
  write_text(folder.path() / "content-filters", "not a folder");
  WebViewHostOptions options;
  options.cache_dir = folder.path();
  serve_frame("try { await fetch('http://127.0.0.1:" + std::to_string(listener_.port()) +
              "/pair?code=a', {mode: 'no-cors'}); } catch (e) {}");
  GtkWebWindow& window = main_window(frame_page(), app_, std::move(options));
  ASSERT_TRUE(wait_for_page(window));
  EXPECT_EQ(shown(window), app_.base_url() + "/app");
  wait_for_frame();
  EXPECT_TRUE(listener_.requests().empty());
  EXPECT_TRUE(events_.empty());
}

// Nowhere to compile it: the window loads nothing, says why, and no call says it did.
TEST_F(GuardedWindowTest, AWindowWhoseFilterCannotBeCompiledLoadsNothingAndSaysSo) {
  test::TempDir folder;
  write_text(folder.path() / "content-filters", "not a folder");
  write_text(folder.path() / "tmp", "not a folder either");
  WebViewHostOptions options;
  options.cache_dir = folder.path();
  options.temporary_dir = folder.path() / "tmp";
  test::StderrCapture stderr_capture;
  GtkWebWindow& window = main_window("<!doctype html><title>app</title>", app_, std::move(options));
  ASSERT_TRUE(pump_until([&] { return !events_.empty(); }));
  EXPECT_EQ(events_.front().kind, WindowEvent::Kind::kCannotLoad);
  EXPECT_NE(events_.front().error.find("cannot load any page"), std::string::npos);
  EXPECT_NE(stderr_capture.text().find("cannot load any page"), std::string::npos);
  const Status navigated = window.navigate(app_.base_url() + "/desktop/login?token=t");
  EXPECT_FALSE(navigated.ok());
  EXPECT_FALSE(window.reload().ok());
  pump_for(500ms);
  EXPECT_EQ(webkit_web_view_get_uri(window.web_view()), nullptr);
  EXPECT_TRUE(app_.requests().empty());
}

}  // namespace
}  // namespace vandrel
