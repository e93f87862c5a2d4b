// The main window's connections in the real engine: whatever sends a request, however it is
// redirected and whatever its name resolves to, no connection of the window's content reaches a
// listener of this computer; other sites, on the test session's other computer, stay reachable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "guard/main_window_guard.h"
#include "mapped_resolver.h"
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

FakeAnswer redirect_to(const std::string& location, int status = 302) {
  FakeAnswer answer = FakeAnswer::text(status, "", "text/plain");
  answer.headers.emplace_back("location", location);
  return answer;
}

FakeAnswer script(const std::string& body) {
  return FakeAnswer::text(200, body, "text/javascript");
}

// A listener that only counts the connections made to it: one that carries nothing is one too.
class ConnectionCounter {
 public:
  ConnectionCounter() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ConnectionCounter() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // The connections accepted so far.
  int accepted() {
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(fd);
      ++accepted_;
    }
    return accepted_;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
  int accepted_ = 0;
};

// The main window on the application at 127.0.0.1, as in the program's own tests. Around it: the
// pairing server's stand-in on 127.0.0.1, another program's service on every IPv4 address of this
// computer, and another site on the session's other computer. "rebind.test" resolves to 127.0.0.1
// and "site.test" to the other site, for this process's lookups.
class ConnectionGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    site_.set_default("/done", FakeAnswer::text(200, "", "text/plain"));
    site_.set_default("/seen*", FakeAnswer::text(200, "", "text/plain"));
    pairing_.set_default("/pair", FakeAnswer::text(200, "", "text/plain"));
  }

  // Built with the program's guard for the application, or `guard`.
  GtkWebWindow& build_main_window(const std::string& page,
                                  std::optional<WindowGuard> guard = std::nullopt) {
    app_.set_default("/app", FakeAnswer::text(200, page, "text/html"));
    WebViewHostOptions options;
    options.open_external = [this](const std::string& url) { opened_.push_back(url); };
    options.web_extensions_dir = VANDREL_WEB_EXTENSIONS_DIR;
    options.on_window_event = [this](WebWindow&, const WindowEvent& event) {
      events_.push_back(event);
      return true;
    };
    host_ = std::make_unique<WebViewHost>(loop_, std::move(options));
    WindowOptions window =
        main_window_options(app_.base_url() + "/app", [](const Navigation&) { return true; });
    window.guard = guard ? std::move(guard) : main_window_guard(app_.base_url());
    window.visible = true;
    EXPECT_TRUE(host_->build_window(window).ok());
    return *host_->window(kMainWindow);
  }

  GtkWebWindow& main_window(const std::string& page) {
    GtkWebWindow& built = build_main_window(page);
    EXPECT_TRUE(wait_for_page(built, app_.base_url() + "/app"));
    return built;
  }

  // Past the blank page that starts the window's web process.
  static bool wait_for_page(GtkWebWindow& window, const std::string& url) {
    return pump_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(window.web_view());
          return uri != nullptr && uri == url && !webkit_web_view_is_loading(window.web_view());
        },
        90s);
  }

  // The application page with a frame of the other site that runs `body`, then says it is done.
  std::string frame_running(const std::string& body) {
    site_.set_default("/frame", FakeAnswer::text(200,
                                                 "<!doctype html><body><script>(async () => {" +
                                                     body + "\nawait fetch('/done');})();</script>",
                                                 "text/html"));
    return "<!doctype html><title>app</title><iframe src=\"" + site_.base_url() +
           "/frame\"></iframe>";
  }

  // Until the other site has heard `/done` once more, then a little longer for what was set off.
  void wait_for_done() {
    ASSERT_TRUE(pump_until([&] { return site_.requests_to("/done").size() > done_; }, 60s));
    ++done_;
    pump_for(500ms);
  }

  // What reached a listener of this computer.
  std::vector<std::string> reached_this_computer() const {
    std::vector<std::string> reached;
    for (const FakeService* listener : {&pairing_, &any_})
      for (const auto& request : listener->requests()) reached.push_back(request.target);
    return reached;
  }

  size_t seen(const std::string& path) const { return site_.requests_to(path).size(); }

  // A click of the user at the top left of the window's page.
  void click(GtkWebWindow& window) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
    ASSERT_TRUE(test::type_keys("mousemove " + std::to_string(x + 100) + " " +
                                std::to_string(y + 100) + " click 1"));
  }

  std::string pairing() const { return "http://127.0.0.1:" + std::to_string(pairing_.port()); }

  test::MappedResolver resolver_{
      {{"rebind.test", "127.0.0.1"}, {"site.test", test::foreign_site().address}}};
  GtkLoop loop_;
  FakeService app_;
  FakeService pairing_;
  FakeService any_{"0.0.0.0"};
  FakeService site_{test::foreign_site()};
  std::vector<std::string> opened_;
  std::vector<WindowEvent> events_;
  std::unique_ptr<WebViewHost> host_;
  size_t done_ = 0;
};

TEST_F(ConnectionGuardTest, WorkersRedirectedFetchesReachNoListener) {
  // Answered 302, 307 and a chain of three, to the pairing port and to another program's service
  // through this computer's other addresses; and a fetch of that service, direct.
  const std::string to_pairing = pairing() + "/pair?code=";
  const std::string other_port = ":" + std::to_string(any_.port());
  site_.set_default("/r302", redirect_to(to_pairing + "302"));
  site_.set_default("/r307", redirect_to(to_pairing + "307", 307));
  site_.set_default("/chain1", redirect_to("/chain2"));
  site_.set_default("/chain2", redirect_to("/chain3"));
  site_.set_default("/chain3", redirect_to(to_pairing + "chain"));
  site_.set_default("/r302-other", redirect_to("http://127.0.0.3" + other_port + "/302"));
  site_.set_default(
      "/r307-host",
      redirect_to("http://" + test::host_network_address() + other_port + "/307", 307));
  const std::string fetches =
      "const site = '" + site_.base_url() +
      "';"
      "await Promise.allSettled(['/r302', '/r307', '/chain1', '/r302-other', '/r307-host', "
      "'/seen'].map(p => fetch(site + p + '?' + self.name, {mode: 'no-cors'})));"
      "await fetch('http://127.0.0.3" +
      other_port + "/direct', {mode: 'no-cors'}).catch(() => {});";
  app_.set_default("/dedicated.js", script("(async () => {" + fetches + "postMessage(1); })();"));
  app_.set_default("/shared.js",
                   script("onconnect = async e => {" + fetches + "e.ports[0].postMessage(1); };"));
  app_.set_default("/service.js", script("self.name = 'service';"
                                         "self.ready = (async () => {" +
                                         fetches + "await fetch(site + '/seen-service');})();"));
  GtkWebWindow& window = main_window("<!doctype html><title>app</title>");
  ASSERT_TRUE(run_in_page(window.web_view(),
                          "const w = new Worker('/dedicated.js', {name: 'dedicated'});"
                          "await new Promise(r => { w.onmessage = r; w.onerror = r; });"
                          "const s = new SharedWorker('/shared.js', {name: 'shared'});"
                          "await new Promise(r => { s.port.onmessage = r; s.onerror = r; });"
                          "await navigator.serviceWorker.register('/service.js');"));
  ASSERT_TRUE(pump_until([&] { return seen("/seen-service") == 1; }, 30s));
  pump_for(500ms);
  // Each worker's fetches went out, and their redirects came back.
  EXPECT_EQ(seen("/seen"), 3u);
  EXPECT_EQ(seen("/chain3"), 3u);
  EXPECT_EQ(reached_this_computer(), std::vector<std::string>{});
}

TEST_F(ConnectionGuardTest, RedirectedWebSocketHandshakesReachNoListener) {
  const std::string socket_at = "ws://127.0.0.1:" + std::to_string(pairing_.port());
  site_.set_default("/ws-http", redirect_to(pairing() + "/pair?code=socket"));
  site_.set_default("/ws-ws", redirect_to(socket_at + "/pair?code=socket"));
  const std::string sockets = "const at = 'ws://" + site_.base_url().substr(7) +
                              "';"
                              "await Promise.all(['/ws-http', '/ws-ws', '/seen-socket'].map(p => "
                              "new Promise(r => { const s = new WebSocket(at + p); "
                              "s.onerror = r; s.onclose = r; setTimeout(r, 5000); })));";
  site_.set_default("/worker.js", script("(async () => {" + sockets + "postMessage(1); })();"));
  GtkWebWindow& window = main_window(
      frame_running(sockets + "const w = new Worker('/worker.js');"
                              "await new Promise(r => { w.onmessage = r; w.onerror = r; });"));
  (void)window;
  wait_for_done();
  EXPECT_EQ(seen("/seen-socket"), 2u);
  EXPECT_EQ(seen("/ws-ws"), 2u);
  EXPECT_EQ(reached_this_computer(), std::vector<std::string>{});
}

TEST_F(ConnectionGuardTest, MediaOfAForeignTopPagesOwnAddressReachesNoListener) {
  // The site's page loads itself as media, before and after it changes its address, and the site
  // redirects those loads to the pairing port.
  const std::string page =
      "<!doctype html><body><video src=\"\"></video><script>"
      "document.querySelector('video').src = location.href;"
      "history.pushState({}, '', '/pushed');"
      "const a = new Audio(location.href); a.load();"
      "setTimeout(() => fetch('/done'), 1500);</script>";
  site_.enqueue("/media", FakeAnswer::text(200, page, "text/html"));
  site_.set_default("/media", redirect_to(pairing() + "/pair?code=media"));
  site_.set_default("/pushed", redirect_to(pairing() + "/pair?code=pushed"));
  GtkWebWindow& window = main_window("<!doctype html><title>app</title>");
  ASSERT_TRUE(window.navigate(site_.base_url() + "/media").ok());
  wait_for_done();
  EXPECT_GE(site_.requests_to("/media").size(), 2u) << "the page's media never loaded";
  EXPECT_GE(seen("/pushed"), 1u);
  EXPECT_EQ(reached_this_computer(), std::vector<std::string>{});
}

TEST_F(ConnectionGuardTest, ANameThatResolvesToThisComputerReachesNoListener) {
  // A sweep of ports around the pairing port, through a name that resolves to 127.0.0.1.
  const int port = pairing_.port();
  const std::string body =
      "const ports = [];"
      "for (let p = " +
      std::to_string(port - 10) + "; p <= " + std::to_string(port + 10) +
      "; ++p) ports.push(p);"
      "await Promise.allSettled(ports.map(p => fetch("
      "'http://rebind.test:' + p + '/pair?code=sweep', {mode: 'no-cors'})));"
      "new Image().src = 'http://rebind.test:" +
      std::to_string(port) +
      "/pair?code=image';"
      "await fetch('http://site.test:" +
      std::to_string(site_.port()) + "/seen-by-name', {mode: 'no-cors'});";
  main_window(frame_running(body));
  wait_for_done();
  // The program's own lookup is the one connected to.
  EXPECT_EQ(seen("/seen-by-name"), 1u);
  EXPECT_EQ(reached_this_computer(), std::vector<std::string>{});
}

TEST_F(ConnectionGuardTest, NoAddressOfThisComputerIsReachedButTheOwnOrigin) {
  const std::string port = std::to_string(any_.port());
  const std::vector<std::string> hosts = {
      "127.0.0.3",          "127.1.2.3",         "127.255.255.254",
      "[::ffff:127.0.0.3]", "[::ffff:7f01:203]", test::host_network_address(),
  };
  std::string body = "const hosts = " + nlohmann::json(hosts).dump() +
                     ";"
                     "for (const h of hosts) {"
                     "  new Image().src = 'http://' + h + ':" +
                     port +
                     "/image';"
                     "  try { new WebSocket('ws://' + h + ':" +
                     port +
                     "/socket'); } catch (e) {}"
                     "  await fetch('http://' + h + ':" +
                     port + "/fetch', {mode: 'no-cors'}).catch(() => {}); }";
  app_.set_default("/own", FakeAnswer::text(200, "", "text/plain"));
  GtkWebWindow& window = main_window(frame_running(body));
  wait_for_done();
  EXPECT_EQ(reached_this_computer(), std::vector<std::string>{});
  // The own origin stays reachable, from the page and from its frame's site alike.
  ASSERT_TRUE(run_in_page(window.web_view(), "await fetch('/own');"));
  EXPECT_EQ(app_.requests_to("/own").size(), 1u);
}

// The user clicks a link that opens a new window. The guard refuses it before the browser gets
// it, and the engine's connection made ahead of the navigation reaches nothing either.
TEST_F(ConnectionGuardTest, ARefusedNewWindowLinkOpensNoConnection) {
  ConnectionCounter listener;
  const std::string link =
      "http://127.0.0.1:" + std::to_string(listener.port()) + "/pair?code=preconnect";
  site_.set_default("/frame",
                    FakeAnswer::text(200,
                                     "<!doctype html><body style=\"margin:0\"><a target=_blank "
                                     "style=\"display:block;height:400px\" href=\"" +
                                         link +
                                         "\">link</a><script>"
                                         "document.querySelector('a').addEventListener('click', "
                                         "() => setTimeout(() => fetch('/done'), 0));"
                                         "</script>",
                                     "text/html"));
  GtkWebWindow& window =
      main_window("<!doctype html><body style=\"margin:0\"><iframe src=\"" + site_.base_url() +
                  "/frame\" style=\"border:0;width:600px;height:400px\"></iframe>");
  pump_for(500ms);
  click(window);
  wait_for_done();
  pump_for(1s);
  EXPECT_EQ(listener.accepted(), 0);
  EXPECT_EQ(opened_, std::vector<std::string>{});
}

TEST_F(ConnectionGuardTest, ANewWindowGoesToTheBrowserOnlyWhenItsNameResolvesToNoListener) {
  const std::vector<std::string> urls = {
      "http://rebind.test:" + std::to_string(pairing_.port()) + "/pair?code=blank",
      "http://site.test:" + std::to_string(site_.port()) + "/elsewhere",
  };
  // One large link that takes the next address after each click.
  site_.set_default(
      "/frame", FakeAnswer::text(200,
                                 "<!doctype html><body style=\"margin:0\"><a id=l target=_blank "
                                 "style=\"display:block;height:400px\">link</a><script>"
                                 "const urls = " +
                                     nlohmann::json(urls).dump() +
                                     "; let i = 0; l.href = urls[0];"
                                     "l.addEventListener('click', () => setTimeout(() => {"
                                     "  ++i; if (i < urls.length) l.href = urls[i];"
                                     "  fetch('/done'); }, 0));</script>",
                                 "text/html"));
  GtkWebWindow& window =
      main_window("<!doctype html><body style=\"margin:0\"><iframe src=\"" + site_.base_url() +
                  "/frame\" style=\"border:0;width:600px;height:400px\"></iframe>");
  pump_for(500ms);
  for (size_t i = 0; i < urls.size(); ++i) {
    click(window);
    wait_for_done();
  }
  ASSERT_TRUE(pump_until([&] { return !opened_.empty(); }, 5s));
  pump_for(300ms);
  EXPECT_EQ(opened_, std::vector<std::string>{urls[1]});
}

// Like a filter that cannot be compiled: a window whose connections cannot be judged loads nothing.
TEST_F(ConnectionGuardTest, AWindowWhoseConnectionsCannotBeJudgedLoadsNothingAndSaysSo) {
  auto guard = main_window_guard(app_.base_url());
  guard->judge_connection = nullptr;
  GtkWebWindow& window = build_main_window("<!doctype html><title>app</title>", std::move(guard));
  pump_for(1s);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, WindowEvent::Kind::kCannotLoad);
  EXPECT_FALSE(window.navigate(app_.base_url() + "/app").ok());
  pump_for(500ms);
  EXPECT_EQ(app_.request_count(), 0u);
}

}  // namespace
}  // namespace vandrel
