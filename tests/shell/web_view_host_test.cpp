#include "platform/linux/web_view_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "context/page_scripts.h"
#include "downloads.h"
#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "support/temp_dir.h"
#include "ui/windows.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::pump_for;
using test::pump_until;
using test::run_in_page;
using test::wait_for_load;

// __LINK__ is replaced in SetUp with the service's /elsewhere address. The closing script runs
// while the page is parsed, so the typeof it records shows whether the bridge was injected before
// any page script.
constexpr const char* kSettingsPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>הגדרות</title></head><body><p id="text">settings page</p>
<a id="out" href="__LINK__">out</a>
<a id="blank" target="_blank" href="https://example.invalid/x">new window</a>
<script>window.__bridge_at_page_start = typeof window.__VANDREL__.core.invoke;</script></body></html>)HTML";

// Every pixel is the same opaque colour, so the icon check only needs byte 1, the first pixel's
// green channel, 107.
Icon test_icon() {
  Icon icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 22;
    icon.rgba[i + 1] = 107;
    icon.rgba[i + 2] = 104;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

class WebViewHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    pages_["/settings.html"] = kSettingsPage;
    const std::string link = service_.base_url() + "/elsewhere";
    // 8 is the length of "__LINK__", so exactly the placeholder is swapped for the link.
    pages_["/settings.html"].replace(pages_["/settings.html"].find("__LINK__"), 8, link);
    pages_["/onboarding.html"] = "<!doctype html><title>onboarding</title><p>onboarding</p>";
    service_.set_default("/app", FakeAnswer::text(200, remote_page(), "text/html"));
    service_.set_default("/elsewhere", FakeAnswer::text(200, "elsewhere", "text/html"));
  }

  // The host is made on first use and kept, so whatever data_dir_ holds at that moment decides
  // where its web views keep data. Resetting host_ makes the next call build a fresh host.
  WebViewHost& host() {
    if (!host_) {
      WebViewHostOptions options;
      options.data_dir = data_dir_;
      // Each path asked is noted. A path not in pages_ gives nullopt, which the scheme answers
      // with 404.
      options.page = [this](const std::string& path) -> std::optional<std::string> {
        looked_up_.push_back(path);
        const auto it = pages_.find(path);
        if (it == pages_.end()) return std::nullopt;
        return it->second;
      };
      // Commands as the tests play them: "echo" answers its arguments, "fail" rejects, "drop"
      // lets its responder go unanswered, "twice" answers two times; others are kept.
      options.on_call = [this](PageCall call) {
        auto& request = call.request;
        calls_.push_back(
            {request.command, request.args, request.window_label, call.local_page, call.page_url});
        if (request.command == "echo") {
          request.responder->resolve(request.args);
        } else if (request.command == "fail") {
          request.responder->reject_with_text("המפתח ריק");
        } else if (request.command == "twice") {
          request.responder->resolve("1");
          request.responder->reject_with_text("second");
        } else if (request.command != "drop") {
          kept_.push_back(std::move(request.responder));
        }
      };
      // Each close request is noted. Returning false keeps the window: the main window's close is
      // refused, the others go ahead.
      options.on_window_event = [this](WebWindow& window, const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::kCloseRequested)
          close_requests_.push_back(window.label());
        return window.label() != "main";
      };
      options.open_external = [this](const std::string& url) { opened_.push_back(url); };
      // The user's answer to the save dialog is the test's, given through `saves_`.
      options.choose_save_path = [this](const SaveRequest& request, GtkWindow* parent,
                                        SaveChosen done) {
        saves_.push_back({request, parent, std::move(done)});
      };
      // The host reads time only through now_, so a test passes a pause by adding to it.
      options.steady_now = [this] { return now_; };
      for (const auto script : page_scripts()) options.page_scripts.emplace_back(script);
      options.icon = test_icon();
      host_ = std::make_unique<WebViewHost>(loop_, std::move(options));
    }
    return *host_;
  }

  // Failures are recorded without stopping, since a reference has to be returned. The window is
  // waited on until its first page has loaded.
  GtkWebWindow& build(const WindowOptions& options) {
    EXPECT_TRUE(host().build_window(options).ok());
    GtkWebWindow* window = host().window(options.label);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(wait_for_load(window->web_view()));
    return *window;
  }

  GtkWebWindow& settings() { return build(settings_window_options()); }

  // The program's main window on `path` of the fake service; the filter notes each step of a
  // navigation, refuses those to /blocked, and notes each page committed.
  WindowOptions main_options(const std::string& path = "/app", const std::string& label = "main") {
    // The filter is called for each step before it happens, with committed false, and once more
    // when a page commits. Uncommitted steps go to navigations_, and any URL containing /blocked
    // is refused.
    WindowOptions options =
        main_window_options(service_.base_url() + path, [this](const Navigation& navigation) {
          if (navigation.committed) {
            committed_.push_back(navigation.url);
            if (on_commit_) on_commit_(navigation.url);
            return false;  // means nothing once committed
          }
          navigations_.push_back(navigation.url);
          return navigation.url.find("/blocked") == std::string::npos;
        });
    options.label = label;
    return options;
  }

  GtkWebWindow& main_window(const std::string& path = "/app") { return build(main_options(path)); }

  // Built hidden, and not waited for.
  GtkWebWindow& hidden_window(const std::string& label, const std::string& path = "/app") {
    // main_window_options builds the window hidden, and a hidden window's page loads only later,
    // so this returns without waiting for a load.
    EXPECT_TRUE(host().build_window(main_options(path, label)).ok());
    return *host().window(label);
  }

  // A remote page that tries the bridge and our scheme, and reports what it reached.
  static std::string remote_page() {
    // Reports whether the vandrel message handler exists and what type __VANDREL__ has; the tests
    // expect false and "undefined" for a page of the service.
    return R"HTML(<!doctype html><title>app</title><body><script>
window.__bridge_seen = typeof window.webkit !== "undefined" &&
  typeof window.webkit.messageHandlers !== "undefined" &&
  typeof window.webkit.messageHandlers.vandrel !== "undefined";
window.__injected = typeof window.__VANDREL__;
</script></body>)HTML";
  }

  GtkLoop loop_;
  // Where the web views keep their data; none: nothing is kept.
  test::TempDir web_dir_;
  std::optional<std::filesystem::path> data_dir_;
  test::FakeService service_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> looked_up_;
  struct Call {
    std::string command;
    std::string args;
    std::string window_label;
    bool local_page;
    std::string page_url;
  };
  std::vector<Call> calls_;
  // Responders of commands not played by name, in order of arrival; tests settle them later,
  // possibly from another thread.
  std::vector<std::unique_ptr<Responder>> kept_;
  // Each step the filter was asked about: where the window was sent.
  std::vector<std::string> navigations_;
  // Each page committed, in order, and what a test does at each commit.
  std::vector<std::string> committed_;
  std::function<void(const std::string& url)> on_commit_;
  std::vector<std::string> close_requests_;
  std::vector<std::string> opened_;
  struct SaveAsked {
    SaveRequest request;
    GtkWindow* parent;
    SaveChosen answer;
  };
  std::vector<SaveAsked> saves_;
  // The host's time, which a cancelled save dialog counts its pause in.
  std::chrono::steady_clock::time_point now_;
  std::unique_ptr<WebViewHost> host_;
};

// Settings and onboarding show when built; the main window stays hidden until show(). The size
// checked is the web view's allocation, the page area, against options.width and options.height.
TEST_F(WebViewHostTest, WindowsHaveTheirTitleInnerSizeResizabilityVisibilityAndIcon) {
  struct Case {
    WindowOptions options;
    bool visible;
  };
  // The program's own windows.
  const Case cases[] = {
      {settings_window_options(), true},
      {onboarding_window_options(), true},
      {main_window_options(service_.base_url() + "/app", nullptr), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.label);
    GtkWebWindow& window = build(c.options);
    GtkWindow* gtk = GTK_WINDOW(window.gtk_window());
    EXPECT_STREQ(gtk_window_get_title(gtk), c.options.title.c_str());
    EXPECT_EQ(gtk_window_get_resizable(gtk), c.options.resizable);
    EXPECT_EQ(gtk_widget_get_visible(window.gtk_window()), c.visible);
    if (!c.visible) {
      ASSERT_TRUE(window.show().ok());
    }
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window.gtk_window()); }));
    GtkAllocation inner;
    ASSERT_TRUE(pump_until([&] {
      gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &inner);
      return inner.width == c.options.width && inner.height == c.options.height;
    })) << inner.width
        << "x" << inner.height;
    GdkPixbuf* icon = gtk_window_get_icon(gtk);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_pixels(icon)[1], 107);
  }
  // A second window under a label in use is refused, and labels match by case: "Settings" finds
  // nothing.
  EXPECT_FALSE(host().build_window({.label = "settings", .url = "settings.html"}).ok());
  EXPECT_EQ(host().window("Settings"), nullptr);
}

// A resize to 300 x 200 is held at a page area of at least 900 x 600.
TEST_F(WebViewHostTest, TheMainWindowKeepsItsMinimumInnerSize) {
  GtkWebWindow& window = main_window();
  ASSERT_TRUE(window.show().ok());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window.gtk_window()); }));
  gtk_window_resize(GTK_WINDOW(window.gtk_window()), 300, 200);
  pump_for(300ms);
  GtkAllocation inner;
  gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &inner);
  EXPECT_GE(inner.width, 900);
  EXPECT_GE(inner.height, 600);
}

TEST_F(WebViewHostTest, LocalPagesAreServedByExactPathOnly) {
  GtkWebWindow& window = settings();
  EXPECT_EQ(looked_up_.front(), "/settings.html");
  EXPECT_EQ(run_in_page(window.web_view(), "return document.getElementById('text').textContent;"),
            nlohmann::json("settings page"));
  EXPECT_EQ(run_in_page(window.web_view(), "return document.title;"), nlohmann::json("הגדרות"));
  // What a page asks of our scheme besides the stored paths is not found.
  const auto statuses = run_in_page(window.web_view(), R"JS(
    const paths = ["/onboarding.html", "/", "/index.html", "/Settings.html", "/settings.html/",
                   "settings.html"];
    const out = [];
    for (const p of paths) out.push((await fetch(p)).status);
    return out;)JS");
  // Only stored paths answer 200. "/onboarding.html" is stored, and "settings.html" resolves
  // against the page to /settings.html. The root, an index name, another case and a trailing slash
  // each give 404.
  EXPECT_EQ(statuses, nlohmann::json({200, 404, 404, 404, 404, 200}));
}

TEST_F(WebViewHostTest, ScriptsAreInjectedAtDocumentStartIntoLocalPagesOnly) {
  GtkWebWindow& local = settings();
  EXPECT_EQ(run_in_page(local.web_view(), "return window.__bridge_at_page_start;"),
            nlohmann::json("function"));
  GtkWebWindow& remote = main_window();
  EXPECT_EQ(run_in_page(remote.web_view(), "return window.__injected;"),
            nlohmann::json("undefined"));
}

TEST_F(WebViewHostTest, ALocalPageCallIsSettledOnceByItsId) {
  GtkWebWindow& window = settings();
  const auto outcomes = run_in_page(window.web_view(), R"JS(
    const invoke = window.__VANDREL__.core.invoke;
    const settled = await Promise.allSettled([
      invoke("echo", {key: " vk_1 ", n: [1, "שלום"]}), invoke("fail"), invoke("drop"),
      invoke("twice")]);
    return settled.map((s) => s.status === "fulfilled" ? {ok: s.value} : {err: s.reason});)JS");
  // "drop" ends with the host's own rejection text, and "twice" is settled by its first answer, 1,
  // with the later rejection ignored.
  EXPECT_EQ(outcomes, nlohmann::json::parse(R"([
    {"ok": {"key": " vk_1 ", "n": [1, "שלום"]}}, {"err": "המפתח ריק"},
    {"err": "the command ended without an answer"}, {"ok": 1}])"));
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0].window_label, "settings");
  EXPECT_TRUE(calls_[0].local_page);
  EXPECT_EQ(calls_[0].page_url, "vandrel://localhost/settings.html");
  // A call without arguments reaches on_call with "{}" as its args.
  EXPECT_EQ(calls_[1].args, "{}");
}

TEST_F(WebViewHostTest, AnAnswerFromAnotherThreadSettlesThePageOnTheMainThread) {
  GtkWebWindow& window = settings();
  ASSERT_TRUE(run_in_page(window.web_view(), R"JS(
    window.__VANDREL__.core.invoke("get_settings").then((v) => { window.__answer = v; });)JS"));
  ASSERT_TRUE(pump_until([&] { return kept_.size() == 1; }));
  // The answer is given on another thread and joined. The page sees it only after the main loop is
  // pumped, where the host settles the call.
  std::thread([&] { kept_[0]->resolve(R"({"api_base":"https://app.vandrel.io"})"); }).join();
  ASSERT_TRUE(pump_until([&] {
    return run_in_page(window.web_view(), "return window.__answer;") ==
           nlohmann::json({{"api_base", "https://app.vandrel.io"}});
  }));
}

TEST_F(WebViewHostTest, MessagesThatAreNotCallsAreDropped) {
  GtkWebWindow& window = settings();
  ASSERT_TRUE(run_in_page(window.web_view(), R"JS(
    const post = (m) => window.webkit.messageHandlers.vandrel.postMessage(m);
    post({id: 1, cmd: "echo"});
    post('{"cmd": "echo"}');
    post('{"id": 0, "cmd": "echo"}');
    post('{"id": 2, "cmd": 7}');
    post('not json');
    post('{"id": 3, "cmd": "echo", "args": {"a": 1}}');)JS"));
  // Only the last message is a call. An object instead of text, a missing id, id 0, a non-string
  // cmd and text that is not JSON are all dropped. The pump after the first call leaves time for
  // any later one.
  ASSERT_TRUE(pump_until([&] { return !calls_.empty(); }));
  pump_for(200ms);
  ASSERT_EQ(calls_.size(), 1u);
  // Arguments reach on_call re-serialised without spaces.
  EXPECT_EQ(calls_[0].args, R"({"a":1})");
}

TEST_F(WebViewHostTest, ACallNestedDeeperThanTheBoundIsRejectedBeforeAnyCommand) {
  GtkWebWindow& window = settings();
  const auto outcomes = run_in_page(window.web_view(), R"JS(
    const invoke = window.__VANDREL__.core.invoke;
    const nest = (levels) => { let v = []; for (let i = 1; i < levels; ++i) v = [v]; return v; };
    const depth = (v) => { let n = 0; for (; Array.isArray(v); v = v[0]) ++n; return n; };
    const settle = (p) => p.then((v) => ({ok: depth(v)}), (e) => ({err: e}));
    const out = [await settle(invoke("echo", nest(128))), await settle(invoke("echo", nest(129)))];
    // No script value holds a million levels; the page posts the text under a waiting call's id.
    const waiting = settle(invoke("hold"));
    window.webkit.messageHandlers.vandrel.postMessage(
        '{"id":3,"cmd":"echo","args":' + "[".repeat(1e6) + "]".repeat(1e6) + "}");
    out.push(await waiting);
    return out;)JS");
  const nlohmann::json refused = {{"err", "the call is nested deeper than 128 levels"}};
  // nest(n) holds n levels: nest(1) is [] with depth 1, so nest(128) is echoed back at depth 128
  // and nest(129) is refused. The posted text carries id 3, the id of the waiting "hold" call
  // after echo calls 1 and 2, so its refusal settles that call. calls_ then holds only echo and
  // hold.
  EXPECT_EQ(outcomes, nlohmann::json::array({{{"ok", 128}}, refused, refused}));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].command, "echo");
  EXPECT_EQ(calls_[1].command, "hold");
}

TEST_F(WebViewHostTest, ARemotePageReachesNeitherTheBridgeNorOurScheme) {
  service_.set_default("/probe", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe id="frame" src="vandrel://localhost/settings.html"></iframe></body>)HTML",
                                                  "text/html"));
  // The service's page sees no bridge, and its fetch of the vandrel scheme throws. Neither a frame
  // nor a top-level navigation to that scheme loads: the URI stays on /probe and the page callback
  // is never asked.
  GtkWebWindow& window = main_window();
  EXPECT_EQ(run_in_page(window.web_view(), "return window.__bridge_seen;"), nlohmann::json(false));
  const auto fetched = run_in_page(window.web_view(), R"JS(
    try { const r = await fetch("vandrel://localhost/settings.html"); return r.status; }
    catch (e) { return "refused"; })JS");
  EXPECT_EQ(fetched, nlohmann::json("refused"));
  // Neither a frame nor a navigation of the window brings our page in.
  ASSERT_TRUE(window.navigate(service_.base_url() + "/probe").ok());
  ASSERT_TRUE(wait_for_load(window.web_view()));
  pump_for(300ms);
  ASSERT_TRUE(window.navigate("vandrel://localhost/settings.html").ok());
  pump_for(500ms);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(window.web_view())),
            service_.base_url() + "/probe");
  EXPECT_TRUE(looked_up_.empty());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(WebViewHostTest, ALocalWindowNeverLeavesOurScheme) {
  // A link to the service and a target=_blank link both go to open_external. The service never
  // receives /elsewhere, so the local window itself did not load it.
  GtkWebWindow& window = settings();
  ASSERT_TRUE(run_in_page(window.web_view(), "document.getElementById('out').click();"));
  ASSERT_TRUE(pump_until([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{service_.base_url() + "/elsewhere"});
  ASSERT_TRUE(run_in_page(window.web_view(), "document.getElementById('blank').click();"));
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], "https://example.invalid/x");
  // Other schemes go nowhere, not even to the browser.
  ASSERT_TRUE(run_in_page(window.web_view(), "location.href = 'file:///etc/passwd';"));
  pump_for(300ms);
  EXPECT_EQ(opened_.size(), 2u);
  // A file: address is neither opened nor loaded, and the window stays on its local page.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(window.web_view())),
            "vandrel://localhost/settings.html");
  EXPECT_TRUE(service_.requests_to("/elsewhere").empty());
  EXPECT_TRUE(navigations_.empty());
}

// A 302 with an empty body and the given location header.
FakeAnswer redirect_to(const std::string& location) {
  FakeAnswer answer = FakeAnswer::text(302, "", "text/plain");
  answer.headers.emplace_back("location", location);
  return answer;
}

// The page's navigation to /hop1 is followed by three redirects, to /hop2, to the other site's
// /bounce and back to /elsewhere, giving four filter calls. The wait is first on the service
// seeing /elsewhere and then on the load, so every step has been reported. Only the last page of
// each navigation commits.
TEST_F(WebViewHostTest, EachStepOfATopLevelNavigationIsPutToTheFilter) {
  // The chain passes through another site and back.
  test::FakeService other(test::foreign_site());
  const std::string bounce = other.base_url() + "/bounce";
  service_.set_default("/hop1", redirect_to("/hop2"));
  service_.set_default("/hop2", redirect_to(bounce));
  other.set_default("/bounce", redirect_to(service_.base_url() + "/elsewhere"));
  const auto at = [this](const std::string& path) { return service_.base_url() + path; };
  GtkWebWindow& window = main_window();
  EXPECT_EQ(navigations_, std::vector<std::string>{at("/app")});

  // The page's own navigation, then each redirect's target.
  navigations_.clear();
  ASSERT_TRUE(run_in_page(window.web_view(), "location.href = '/hop1';"));
  ASSERT_TRUE(pump_until([&] { return service_.requests_to("/elsewhere").size() == 1; }));
  ASSERT_TRUE(wait_for_load(window.web_view()));
  EXPECT_EQ(navigations_,
            (std::vector<std::string>{at("/hop1"), at("/hop2"), bounce, at("/elsewhere")}));

  navigations_.clear();
  ASSERT_TRUE(window.navigate(at("/app?again")).ok());
  ASSERT_TRUE(wait_for_load(window.web_view()));
  EXPECT_EQ(navigations_, std::vector<std::string>{at("/app?again")});
  // Each navigation is told once more when its last page commits.
  EXPECT_EQ(committed_, (std::vector<std::string>{at("/app"), at("/elsewhere"), at("/app?again")}));
}

// The session cookie is set by a redirect, not by the page shown. At the commit of /app?in the
// store already holds it; at /app?out, after a Max-Age=0 cookie, it is gone. Each commit takes a
// slot in held before the asynchronous read, which the callback finds by index. The test waits for
// slot 0 to be filled.
TEST_F(WebViewHostTest, APageCommitsWithTheCookiesOfItsWayThereInTheStore) {
  const std::string session = "next-auth.session-token";
  FakeAnswer sign_in = redirect_to("/app?in");
  sign_in.headers.emplace_back("set-cookie", session + "=s1; Path=/; HttpOnly");
  FakeAnswer sign_out = redirect_to("/app?out");
  sign_out.headers.emplace_back("set-cookie", session + "=; Path=/; Max-Age=0");
  service_.set_default("/sign-in", sign_in);
  service_.set_default("/sign-out", sign_out);
  GtkWebWindow& window = main_window();
  // Asked at the commit itself, as the program asks.
  std::vector<std::string> asked;
  std::vector<std::optional<bool>> held;
  on_commit_ = [&](const std::string& url) {
    asked.push_back(url);
    const size_t slot = held.size();
    held.emplace_back();
    window.cookies_for_url(service_.base_url(), [&held, slot, session](auto cookies) {
      held[slot] = cookies.ok() && std::any_of(cookies->begin(), cookies->end(),
                                               [&](const Cookie& c) { return c.name == session; });
    });
  };
  const struct {
    std::string path;
    std::string shown;
    bool held;
  } ways[] = {{"/sign-in", "/app?in", true}, {"/sign-out", "/app?out", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.path);
    held.clear();
    asked.clear();
    ASSERT_TRUE(run_in_page(window.web_view(), "location.href = '" + way.path + "';"));
    ASSERT_TRUE(pump_until([&] { return !held.empty() && held[0].has_value(); }));
    EXPECT_EQ(asked, std::vector<std::string>{service_.base_url() + way.shown});
    EXPECT_EQ(held[0], way.held);
  }
}

// The first navigation gives two filter calls, /app at build and /blocked?x=1. The redirect adds
// /to-blocked and /blocked, so entry 3 is the refused redirect target. __still_here being true
// shows the same document was kept, neither reloaded nor replaced.
TEST_F(WebViewHostTest, ARefusedStepIsStoppedAndThePageStays) {
  service_.set_default("/to-blocked", redirect_to("/blocked"));
  GtkWebWindow& window = main_window();
  ASSERT_TRUE(run_in_page(window.web_view(), "window.__still_here = true;"));
  const auto stays = [&] {
    pump_for(500ms);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(window.web_view())),
              service_.base_url() + "/app");
    // The same document, with no error page in its place.
    EXPECT_EQ(run_in_page(window.web_view(), "return window.__still_here === true;"),
              nlohmann::json(true));
  };
  ASSERT_TRUE(window.navigate(service_.base_url() + "/blocked?x=1").ok());
  ASSERT_TRUE(pump_until([&] { return navigations_.size() == 2; }));
  stays();
  // Refused at the redirect.
  ASSERT_TRUE(run_in_page(window.web_view(), "location.href = '/to-blocked';"));
  ASSERT_TRUE(pump_until([&] { return navigations_.size() == 4; }));
  EXPECT_EQ(navigations_[3], service_.base_url() + "/blocked");
  stays();
  // A refused navigation never commits.
  EXPECT_EQ(committed_, std::vector<std::string>{service_.base_url() + "/app"});
}

// The first frame loads /blocked, which the top-level filter would refuse. /login is requested
// twice, once directly and once through /hop1's redirect. Frames of other schemes are not handed
// to open_external, and the filter sees only /frames.
TEST_F(WebViewHostTest, FramesNeverReachTheFilterAndLoadAsTheyWould) {
  service_.set_default("/hop1", redirect_to("/login"));
  service_.set_default("/login", FakeAnswer::text(200, "signed out?", "text/html"));
  service_.set_default("/blocked", FakeAnswer::text(200, "framed", "text/html"));
  service_.set_default("/frames", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe src="/blocked"></iframe><iframe src="/login"></iframe><iframe src="/hop1"></iframe>
<iframe src="https://accounts.google.com/gsi/button"></iframe>
<iframe src="probe://accounts.google.com/x"></iframe>
<iframe src="ssh://attacker@accounts.google.com/"></iframe></body>)HTML",
                                                   "text/html"));
  GtkWebWindow& window = main_window("/frames");
  ASSERT_TRUE(pump_until([&] {
    return service_.requests_to("/blocked").size() == 1 &&
           service_.requests_to("/login").size() == 2;
  }));
  // A frame navigated later by the page is not asked about either.
  ASSERT_TRUE(
      run_in_page(window.web_view(), "document.querySelector('iframe').src = '/blocked?2';"));
  ASSERT_TRUE(pump_until([&] { return service_.requests_to("/blocked").size() == 2; }));
  pump_for(300ms);
  const std::string frames = service_.base_url() + "/frames";
  EXPECT_EQ(navigations_, std::vector<std::string>{frames});
  EXPECT_EQ(committed_, std::vector<std::string>{frames});
  EXPECT_EQ(
      run_in_page(window.web_view(),
                  "return document.querySelector('iframe').contentDocument.body.textContent;"),
      nlohmann::json("framed"));
  EXPECT_TRUE(opened_.empty());
}

// Of the three new-window links only the https one reaches open_external. navigations_ holds only
// /links, so no link navigated the window.
TEST_F(WebViewHostTest, ANewWindowOpensOnlyAWebAddressInTheBrowser) {
  service_.set_default("/links", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<a target="_blank" href="ssh://attacker@accounts.google.com/">a</a>
<a target="_blank" href="probe://accounts.google.com/x">b</a>
<a target="_blank" href="https://example.invalid/new">c</a></body>)HTML",
                                                  "text/html"));
  GtkWebWindow& window = main_window("/links");
  ASSERT_TRUE(
      run_in_page(window.web_view(), "for (const a of document.links) a.click(); return true;"));
  ASSERT_TRUE(pump_until([&] { return !opened_.empty(); }));
  pump_for(300ms);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.invalid/new"});
  EXPECT_EQ(navigations_.size(), 1u);
}

// The theme cookie has Path=/app, so the base address gets only the session cookie, /app/x gets
// both, and another host gets none.
TEST_F(WebViewHostTest, CookiesAreReadForAnAddress) {
  service_.set_default(
      "/login", FakeAnswer{.body = "<!doctype html><p>in</p>",
                           .headers = {{"content-type", "text/html"},
                                       {"set-cookie", "next-auth.session-token=s3cret; Path=/"},
                                       {"set-cookie", "theme=dark; Path=/app"}}});
  GtkWebWindow& window = main_window("/login");
  const auto read = [&](const std::string& url) {
    std::optional<Result<std::vector<Cookie>>> answer;
    window.cookies_for_url(
        url, [&](Result<std::vector<Cookie>> cookies) { answer.emplace(std::move(cookies)); });
    EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
    std::vector<std::string> names;
    if (answer && answer->ok()) {
      for (const auto& cookie : answer->value()) names.push_back(cookie.name + "=" + cookie.value);
    }
    return names;
  };
  EXPECT_EQ(read(service_.base_url()), std::vector<std::string>{"next-auth.session-token=s3cret"});
  EXPECT_EQ(read(service_.base_url() + "/app/x").size(), 2u);
  EXPECT_TRUE(read("http://127.0.0.2:1/").empty());
}

// /app is requested twice, by the idle window and the shown one. The navigated window asks only
// for /elsewhere, and its built page is never fetched. Building settings() pumps until its load,
// which lets the loop go idle.
TEST_F(WebViewHostTest, AHiddenWindowLoadsOnceTheLoopIsIdleUnlessShownOrNavigatedFirst) {
  GtkWebWindow& waiting = hidden_window("main");
  GtkWebWindow& shown = hidden_window("shown");
  GtkWebWindow& navigated = hidden_window("navigated");
  // Nothing is asked of the network while the windows being shown are built.
  EXPECT_EQ(webkit_web_view_get_uri(waiting.web_view()), nullptr);
  ASSERT_TRUE(shown.show().ok());
  ASSERT_TRUE(navigated.navigate(service_.base_url() + "/elsewhere").ok());
  settings();
  ASSERT_TRUE(wait_for_load(waiting.web_view()));
  ASSERT_TRUE(wait_for_load(shown.web_view()));
  ASSERT_TRUE(wait_for_load(navigated.web_view()));
  pump_for(300ms);
  // The navigation took the place of the page it was built with.
  EXPECT_EQ(service_.requests_to("/app").size(), 2u);
  EXPECT_EQ(service_.requests_to("/elsewhere").size(), 1u);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(waiting.web_view())), service_.base_url() + "/app");
}

// data_dir_ is set before host() first runs. Max-Age makes the cookie persistent, so it is written
// to cookies.sqlite. host_.reset() ends the host, and the hidden window then builds a new host on
// the same folder whose store already holds the cookie.
TEST_F(WebViewHostTest, CookiesAreKeptInTheDataFolderForTheNextStart) {
  data_dir_ = web_dir_.path() / "web";
  service_.set_default(
      "/login", FakeAnswer{.body = "<!doctype html><p>in</p>",
                           .headers = {{"content-type", "text/html"},
                                       {"set-cookie",
                                        "next-auth.session-token=s3cret; Path=/; Max-Age=3600"}}});
  main_window("/login");
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(*data_dir_ / "cookies.sqlite"); }));
  pump_for(300ms);
  host_.reset();
  // The next start reads them before its hidden window has loaded anything.
  GtkWebWindow& window = hidden_window("main");
  std::optional<Result<std::vector<Cookie>>> answer;
  window.cookies_for_url(service_.base_url(), [&](Result<std::vector<Cookie>> cookies) {
    answer.emplace(std::move(cookies));
  });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->ok());
  ASSERT_EQ(answer->value().size(), 1u);
  EXPECT_EQ(answer->value()[0].value, "s3cret");
}

// close() puts both windows to the handler. Main is refused and stays visible; settings goes and
// is removed from the host.
TEST_F(WebViewHostTest, ACloseRequestGoesToTheHandlerWhichMayRefuseIt) {
  GtkWebWindow& main = main_window();
  ASSERT_TRUE(main.show().ok());
  settings();
  ASSERT_TRUE(main.close().ok());
  ASSERT_TRUE(host().window("settings")->close().ok());
  ASSERT_TRUE(pump_until([&] { return host().window("settings") == nullptr; }));
  pump_for(200ms);
  EXPECT_EQ(close_requests_, (std::vector<std::string>{"main", "settings"}));
  ASSERT_NE(host().window("main"), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(host().window("main")->gtk_window()));
  // A closed local window can be built again, with its page loaded afresh.
  looked_up_.clear();
  settings();
  EXPECT_EQ(looked_up_, std::vector<std::string>{"/settings.html"});
}

namespace downloads {

namespace fs = std::filesystem;

constexpr const char* kInvoice = "%PDF-1.4\n% dropped by a frame\n%%EOF\n";
constexpr const char* kInvoiceName = "invoice-dropped.pdf";

// The suggested name climbs two folders; the save request must carry only the plain name
// kInvoiceName.
FakeAnswer attachment() {
  return FakeAnswer{
      .body = kInvoice,
      .headers = {{"content-type", "application/pdf"},
                  {"content-disposition", "attachment; filename=\"../../invoice-dropped.pdf\""}}};
}

using test::read_all;

// Files that test::dropped_files finds under the invoice's name; every test expects none.
std::vector<fs::path> dropped_files() { return test::dropped_files("invoice-dropped"); }

// Names only, in directory order, which is unspecified; the tests compare against at most one
// entry.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace downloads

class DownloadTest : public WebViewHostTest {
 protected:
  // /ads on the app's service frames other_'s /ad, whose 10 x 10 frame gets /invoice as an
  // attachment. The check for leftovers stops the test in SetUp, so a file from an earlier run is
  // not taken for this run's.
  void SetUp() override {
    WebViewHostTest::SetUp();
    // An app page that holds another site's frame (as an advertisement would), which holds a
    // small frame that answers with an attachment.
    other_.set_default("/ad", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe width="10" height="10" src="/invoice"></iframe></body>)HTML",
                                               "text/html"));
    other_.set_default("/invoice", downloads::attachment());
    service_.set_default("/ads", FakeAnswer::text(200,
                                                  "<!doctype html><body><iframe src=\"" +
                                                      cross_site("/ad") + "\"></iframe></body>",
                                                  "text/html"));
    ASSERT_TRUE(downloads::dropped_files().empty()) << "an earlier run left a download";
  }

  // Another site than the app's 127.0.0.1.
  std::string cross_site(const std::string& path) const { return other_.base_url() + path; }

  test::FakeService other_{test::foreign_site()};
  test::TempDir chosen_dir_;
};

// Each case loads /ads afresh, so /invoice is fetched once more before the user is asked. The
// replacing case writes a longer file first. Reading back exactly kInvoice shows that the chosen
// file was overwritten, not appended to or partly kept.
TEST_F(DownloadTest, AFramesDownloadIsSavedOnlyWhereTheUserChooses) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // The path the user chooses, in chosen_dir_; none: the user cancels.
    std::optional<std::string> chosen;
    // A file already there, which the dialog has asked to replace.
    std::optional<std::string> existing;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, std::nullopt},
      {"a new file", "kept.pdf", std::nullopt},
      {"replacing a file", "old.pdf", "older bytes, longer than the invoice's by far, and more"},
  };
  GtkWebWindow& window = main_window("/app");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    saves_.clear();
    const fs::path chosen = chosen_dir_.path() / c.chosen.value_or("never.pdf");
    if (c.existing) std::ofstream(chosen, std::ios::binary) << *c.existing;
    // The count before navigating, so each case checks exactly one new fetch.
    const size_t answered = other_.requests_to("/invoice").size();
    ASSERT_TRUE(window.navigate(service_.base_url() + "/ads").ok());
    ASSERT_TRUE(pump_until([&] { return !saves_.empty(); })) << "the user was not asked";
    EXPECT_EQ(other_.requests_to("/invoice").size(), answered + 1);
    // The name the page suggested, as a plain name, in the Downloads folder, over the window.
    EXPECT_EQ(saves_[0].request.file_name, downloads::kInvoiceName);
    EXPECT_EQ(saves_[0].request.folder, downloads_folder());
    EXPECT_EQ(saves_[0].parent, GTK_WINDOW(window.gtk_window()));
    // Nothing lands anywhere while the user thinks.
    pump_for(300ms);
    EXPECT_EQ(downloads::dropped_files(), std::vector<fs::path>{});

    // nullopt plays the user cancelling the dialog.
    saves_[0].answer(c.chosen ? std::optional<fs::path>(chosen) : std::nullopt);
    if (c.chosen) {
      ASSERT_TRUE(pump_until([&] { return downloads::read_all(chosen) == downloads::kInvoice; }))
          << downloads::read_all(chosen);
    }
    pump_for(500ms);
    EXPECT_EQ(downloads::dropped_files(), std::vector<fs::path>{});
    std::vector<fs::path> expected;
    if (c.chosen) expected.push_back(c.chosen.value());
    EXPECT_EQ(downloads::listing(chosen_dir_.path()), expected);
    EXPECT_EQ(saves_.size(), 1u);
    if (c.chosen) fs::remove(chosen);
    // Past the pause in asking that a cancel starts.
    now_ += 10s;
  }
}

// Two frames each answer with an attachment. While the first is unanswered only one save request
// is made and the other download is refused, so only one.pdf lands.
TEST_F(DownloadTest, WhileTheUserIsAskedAnotherDownloadIsRefused) {
  namespace fs = std::filesystem;
  other_.set_default("/ad", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe src="/invoice?1"></iframe><iframe src="/invoice?2"></iframe></body>)HTML",
                                             "text/html"));
  main_window("/ads");
  ASSERT_TRUE(pump_until([&] { return other_.requests_to("/invoice").size() == 2; }));
  pump_for(500ms);
  ASSERT_EQ(saves_.size(), 1u);
  const fs::path chosen = chosen_dir_.path() / "one.pdf";
  saves_[0].answer(chosen);
  ASSERT_TRUE(pump_until([&] { return downloads::read_all(chosen) == downloads::kInvoice; }));
  pump_for(300ms);
  EXPECT_EQ(downloads::listing(chosen_dir_.path()), std::vector<fs::path>{"one.pdf"});
  EXPECT_EQ(downloads::dropped_files(), std::vector<fs::path>{});
  // Once answered, the next download asks again.
  ASSERT_TRUE(host().window("main")->navigate(service_.base_url() + "/ads").ok());
  ASSERT_TRUE(pump_until([&] { return saves_.size() >= 2; }));
  // The second load after the answer asks again, and cancelling it leaves the folder as it was.
  saves_[1].answer(std::nullopt);
  pump_for(300ms);
  EXPECT_EQ(downloads::listing(chosen_dir_.path()), std::vector<fs::path>{"one.pdf"});
}

// The download belongs to the settings window's view and ends through the "failed" signal, with no
// save request and no file.
TEST_F(DownloadTest, ALocalWindowNeverDownloads) {
  GtkWebWindow& window = settings();
  // As if the page had started it: the download belongs to the settings window's view.
  WebKitDownload* download =
      webkit_web_view_download_uri(window.web_view(), cross_site("/invoice").c_str());
  bool ended = false;
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload*, GError*, bool* out) { *out = true; }), &ended);
  ASSERT_TRUE(pump_until([&] { return ended; })) << "the download was not stopped";
  pump_for(300ms);
  g_object_unref(download);
  EXPECT_TRUE(saves_.empty());
  EXPECT_EQ(downloads::dropped_files(), std::vector<std::filesystem::path>{});
}

// Ids restart at 1 in each page, so the old page's hold calls (kept_ 0 and 1) share ids with the
// new page's (kept_ 2 and 3). Answering the old ones changes nothing in the new page, which then
// gets exactly its own two answers. looked_up_ reaching 2 shows the reload fetched the page again.
TEST_F(WebViewHostTest, AReloadStartsThePageOverAndDropsTheAnswersOwedToTheOldOne) {
  GtkWebWindow& window = settings();
  // Each page numbers its calls from 1, so the old page's calls share their ids with the new one's.
  const std::string hold = R"JS(
    window.__answers = [];
    window.__hold = () => window.__VANDREL__.core.invoke("hold").then((v) => {
      window.__answers.push(v);
    });
    window.__hold();)JS";
  // The old page calls once before the reload, and once more as it is left: after the reload has
  // started, before the new page has come.
  ASSERT_TRUE(run_in_page(window.web_view(), hold + R"JS(
    window.__page = "old";
    addEventListener("pagehide", () => window.__hold());)JS"));
  ASSERT_TRUE(pump_until([&] { return kept_.size() == 1; }));
  ASSERT_TRUE(window.reload().ok());
  ASSERT_TRUE(pump_until([&] { return looked_up_.size() == 2; }));
  ASSERT_TRUE(wait_for_load(window.web_view()));
  ASSERT_TRUE(pump_until([&] { return kept_.size() == 2; })) << "no call as the old page was left";
  // __page being undefined shows a fresh document, and the next check shows the bridge was
  // injected at its start again.
  EXPECT_EQ(run_in_page(window.web_view(), "return window.__page === undefined;"),
            nlohmann::json(true));
  EXPECT_EQ(run_in_page(window.web_view(), "return window.__bridge_at_page_start;"),
            nlohmann::json("function"));
  ASSERT_TRUE(run_in_page(window.web_view(), hold + "window.__hold();"));
  ASSERT_TRUE(pump_until([&] { return kept_.size() == 4; }));
  kept_[0]->resolve("\"for the old page\"");
  kept_[1]->resolve("\"for the old page, as it went\"");
  pump_for(300ms);
  EXPECT_EQ(run_in_page(window.web_view(), "return window.__answers;"), nlohmann::json::array());
  kept_[2]->resolve("\"for the new page\"");
  kept_[3]->resolve("\"for the new page, again\"");
  ASSERT_TRUE(pump_until([&] {
    return run_in_page(window.web_view(), "return window.__answers.length;") == nlohmann::json(2);
  }));
  EXPECT_EQ(run_in_page(window.web_view(), "return window.__answers;"),
            (nlohmann::json{"for the new page", "for the new page, again"}));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(window.web_view())),
            "vandrel://localhost/settings.html");
}

}  // namespace
}  // namespace vandrel
