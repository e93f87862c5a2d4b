/*
 * Tests a SOCKS5 handshake parser and the GuardProxy built on it, a loopback SOCKS5 server that
 * looks requested names up itself and asks a judge which of the resolved addresses may be reached.
 * It tunnels an admitted connection and answers host unreachable otherwise. feed drives a
 * Socks5Handshake as a client would, handing it exactly the bytes it asks for next, and Client
 * talks to a running proxy over a real socket with time-bounded reads. GuardProxyTest starts the
 * proxy with a judge that admits only the foreign test site's address and records every request,
 * next to a fake foreign site and a fake local service.
 */
#include "platform/linux/guard_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.h"
#include "pairing/other_user.h"
#include "platform/linux/socks5_handshake.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Step = Socks5Handshake::State;

// Each value is cut to a char, so protocol bytes can be written as small numbers.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Feeds `input` to a handshake as a client sends it, step by step; what it sent back, and where
// it stopped.
struct Fed {
  std::string replies;
  Step state;
  Socks5Target target;
};
// The handshake tells through wanted() how many bytes its next step needs. Handing it exactly that
// slice leaves any bytes after the handshake unread, and the loop stops once the state leaves
// kReading or the input runs short.
Fed feed(const std::string& input) {
  Socks5Handshake handshake;
  Fed fed{.replies = "", .state = Step::kReading, .target = {}};
  size_t at = 0;
  while (handshake.state() == Step::kReading && at + handshake.wanted() <= input.size()) {
    // No step may ask for more than 255 bytes, the largest length that one length byte can give.
    EXPECT_LE(handshake.wanted(), 255u);
    const size_t wanted = handshake.wanted();
    fed.replies += handshake.take(std::string_view(input).substr(at, wanted));
    at += wanted;
  }
  fed.state = handshake.state();
  fed.target = handshake.target();
  return fed;
}

// Version 5 offering one method, method 0, which needs no authentication; the reply is version 5
// choosing method 0.
const std::string kGreeting = bytes({5, 1, 0});
const std::string kChosen = bytes({5, 0});

TEST(Socks5Handshake, ReadsConnectRequestsOfEachAddressType) {
  Fed v4 = feed(kGreeting + bytes({5, 1, 0, 1, 127, 0, 0, 3, 0x1f, 0x90}));
  EXPECT_EQ(v4.replies, kChosen);
  ASSERT_EQ(v4.state, Step::kConnect);
  EXPECT_EQ(v4.target.host, "127.0.0.3");
  EXPECT_EQ(v4.target.port, 8080);
  ASSERT_TRUE(v4.target.address);
  EXPECT_EQ(v4.target.address->family, IpAddress::Family::kV4);

  // This greeting offers methods 2 and 0, and method 0 is still chosen. Address type 4 carries 16
  // bytes, here a v4-mapped address, which keeps the IPv6 family rather than becoming IPv4.
  Fed v6 = feed(bytes({5, 2, 2, 0}) +
                bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 3, 0, 80}));
  ASSERT_EQ(v6.state, Step::kConnect);
  EXPECT_EQ(v6.target.host, "::ffff:127.0.0.3");
  EXPECT_EQ(v6.target.address->family, IpAddress::Family::kV6);

  // Type 3 is a name preceded by its length, 11 for "rebind.test"; the port is 1 * 256 + 0xbb =
  // 443. A name is not resolved here, so no address is set.
  Fed name = feed(kGreeting + bytes({5, 1, 0, 3, 11}) + "rebind.test" + bytes({1, 0xbb}));
  ASSERT_EQ(name.state, Step::kConnect);
  EXPECT_EQ(name.target.host, "rebind.test");
  EXPECT_EQ(name.target.port, 443);
  EXPECT_FALSE(name.target.address);

  // 255, the largest length byte, is still read in full.
  Fed longest = feed(kGreeting + bytes({5, 1, 0, 3, 255}) + std::string(255, 'a') + bytes({0, 1}));
  EXPECT_EQ(longest.state, Step::kConnect);
}

TEST(Socks5Handshake, RefusesWhatItDoesNotSpeak) {
  const std::string refused_method = bytes({5, 0xff});
  struct Case {
    const char* what;
    std::string input;
    std::string replies;
  };
  // A greeting of another version gets no reply at all, and one without method 0 gets method 0xff.
  // Once a method has been chosen, each faulty request gets the reply code for its fault.
  const Case cases[] = {
      {"another version's greeting", bytes({4, 1, 0}), ""},
      {"no methods", bytes({5, 0}), refused_method},
      {"no method without authentication", bytes({5, 2, 1, 2}), refused_method},
      {"another version's request", kGreeting + bytes({4, 1, 0, 1}),
       kChosen + socks5_reply(Socks5Reply::kGeneralFailure)},
      {"a reserved byte set", kGreeting + bytes({5, 1, 1, 1}),
       kChosen + socks5_reply(Socks5Reply::kGeneralFailure)},
      {"BIND", kGreeting + bytes({5, 2, 0, 1}),
       kChosen + socks5_reply(Socks5Reply::kCommandNotSupported)},
      {"UDP ASSOCIATE", kGreeting + bytes({5, 3, 0, 1}),
       kChosen + socks5_reply(Socks5Reply::kCommandNotSupported)},
      {"an unknown address type", kGreeting + bytes({5, 1, 0, 2}),
       kChosen + socks5_reply(Socks5Reply::kAddressTypeNotSupported)},
      {"an empty name", kGreeting + bytes({5, 1, 0, 3, 0}),
       kChosen + socks5_reply(Socks5Reply::kHostUnreachable)},
      {"a name with a blank", kGreeting + bytes({5, 1, 0, 3, 3}) + "a b",
       kChosen + socks5_reply(Socks5Reply::kHostUnreachable)},
      {"a name with a NUL", kGreeting + bytes({5, 1, 0, 3, 3}) + std::string("a\0b", 3),
       kChosen + socks5_reply(Socks5Reply::kHostUnreachable)},
  };
  for (const auto& c : cases) {
    const Fed fed = feed(c.input);
    EXPECT_EQ(fed.state, Step::kFailed) << c.what;
    EXPECT_EQ(fed.replies, c.replies) << c.what;
  }
}

// A client of the proxy, as the web engine's network process is one, byte for byte.
class Client {
 public:
  // The connect can succeed before the proxy accepts, with the connection waiting in the
  // listener's queue, which the connection-cap test relies on.
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a send to a closed proxy into an error instead of a SIGPIPE that would
      // end the test program.
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<size_t>(sent));
    }
  }
  // Up to `count` bytes, as many as came within `bound`; fewer when the proxy closed.
  std::string read(size_t count, std::chrono::milliseconds bound = 10s) {
    // Each pass polls only for what is left of the bound, so the whole read stays within it
    // however many pieces arrive, and a recv of 0 or an error marks the connection closed.
    std::string got;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      // Reading no more than is still wanted leaves any later bytes for the next read, as when a
      // read(2) is followed by a read(10).
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Whether the proxy closed the connection within `bound`, having sent nothing more.
  bool closed_within(std::chrono::milliseconds bound) { return read(1, bound).empty() && closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// An IPv4 CONNECT request with the port written high byte first; 8080 becomes 0x1f, 0x90.
std::string connect_to(const std::string& address, uint16_t port) {
  in_addr v4{};
  EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &v4), 1);
  std::string request = bytes({5, 1, 0, 1});
  request.append(reinterpret_cast<const char*>(&v4), 4);
  return request + bytes({port >> 8, port & 0xff});
}

// A CONNECT request by name, address type 3, with the name's length in the single byte before it.
std::string connect_to_name(const std::string& name, uint16_t port) {
  return bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name +
         bytes({port >> 8, port & 0xff});
}

class GuardProxyTest : public ::testing::Test {
 protected:
  // Only an empty judge is replaced, so a test may pass its own judge and still use the default of
  // every other option.
  void start(GuardProxyOptions options = {}) {
    if (!options.judge) {
      // Admits the foreign site's address alone, and records what it was asked.
      options.judge = [this](const ConnectionRequest& request) {
        std::lock_guard lock(mutex_);
        asked_.push_back(request);
        std::vector<IpAddress> admitted;
        for (const auto& address : request.resolved)
          if (address == foreign_address_) admitted.push_back(address);
        return admitted;
      };
    }
    auto started = GuardProxy::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error();
    proxy_ = std::move(*started);
  }
  std::vector<ConnectionRequest> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  test::FakeService site_{test::foreign_site()};
  test::FakeService listener_;  // this computer's
  // The foreign site's address is parsed once, so the default judge can compare each resolved
  // address against it.
  IpAddress foreign_address_ = [] {
    IpAddress ip;
    ::inet_pton(AF_INET, test::foreign_site().address.c_str(), ip.bytes.data());
    return ip;
  }();
  std::mutex mutex_;
  std::vector<ConnectionRequest> asked_;
  std::unique_ptr<GuardProxy> proxy_;
};

TEST_F(GuardProxyTest, CarriesAnAdmittedConnectionAndAnswersARefusedOneAsAnUnreachableHost) {
  start();
  // The proxy listens on IPv4 loopback and gives its address as a socks5 URI.
  EXPECT_EQ(proxy_->uri(), "socks5://127.0.0.1:" + std::to_string(proxy_->port()));
  site_.set_default("/page", test::FakeAnswer::text(200, "far away"));
  const std::string get = "GET /page HTTP/1.1\r\nHost: site\r\n\r\n";
  {
    // The request may come at once with the handshake: nothing past it is taken as handshake.
    Client client(proxy_->port());
    client.send(kGreeting + connect_to(test::foreign_site().address, site_.port()) + get);
    // Each read takes exactly one answer, so the bytes that follow are left for the next read.
    EXPECT_EQ(client.read(2), kChosen);
    EXPECT_EQ(client.read(10), socks5_reply(Socks5Reply::kSucceeded));
    EXPECT_NE(client.read(4096, 5s).find("far away"), std::string::npos);
  }
  ASSERT_EQ(site_.requests_to("/page").size(), 1u);

  listener_.set_default("/pair", test::FakeAnswer::text(200, "reached"));
  // Neither the loopback address nor this computer's own network address is the foreign site's, so
  // the default judge refuses both.
  for (const std::string& address : {std::string("127.0.0.1"), test::host_network_address()}) {
    Client client(proxy_->port());
    client.send(kGreeting + connect_to(address, listener_.port()) + get);
    // 12 bytes are the 2 of the method choice followed by the 10 of the reply.
    EXPECT_EQ(client.read(12), kChosen + socks5_reply(Socks5Reply::kHostUnreachable)) << address;
    EXPECT_TRUE(client.closed_within(5s)) << address;
  }
  EXPECT_EQ(listener_.request_count(), 0u);
  // Each was judged with this computer's interfaces of the moment.
  const auto requests = asked();
  // One request for the admitted connection, then one for each refused address in the loop's
  // order, so the third is the host network one.
  ASSERT_EQ(requests.size(), 3u);
  IpAddress host;
  ::inet_pton(AF_INET, test::host_network_address().c_str(), host.bytes.data());
  const auto& interfaces = requests[2].interface_addresses;
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), host), interfaces.end());
}

TEST_F(GuardProxyTest, LooksNamesUpItselfAndJudgesWhatTheyResolvedTo) {
  start();
  Client client(proxy_->port());
  client.send(kGreeting + connect_to_name("localhost", listener_.port()));
  EXPECT_EQ(client.read(12), kChosen + socks5_reply(Socks5Reply::kHostUnreachable));
  const auto requests = asked();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].host, "localhost");
  EXPECT_EQ(requests[0].port, listener_.port());
  IpAddress loopback;
  loopback.bytes = {127, 0, 0, 1};
  const auto& resolved = requests[0].resolved;
  EXPECT_NE(std::find(resolved.begin(), resolved.end(), loopback), resolved.end());
  EXPECT_EQ(listener_.request_count(), 0u);
}

TEST_F(GuardProxyTest, TellsAClosedPortFromAnUnreachableHost) {
  start({.judge = [](const ConnectionRequest& request) { return request.resolved; }});
  uint16_t closed = 0;
  {
    // The service is destroyed at the end of the block, leaving its port with no listener when the
    // proxy connects to it.
    test::FakeService gone;
    closed = gone.port();
  }
  Client client(proxy_->port());
  client.send(kGreeting + connect_to("127.0.0.1", closed));
  // An admitted address whose port refuses the connection gets connection refused, not host
  // unreachable.
  EXPECT_EQ(client.read(12), kChosen + socks5_reply(Socks5Reply::kConnectionRefused));
}

TEST_F(GuardProxyTest, BoundsEachHandshakeInTimeAndTheConnectionsServedAtOnce) {
  // An empty judge gets the default recording one, and with no reserved connections the two
  // handled at once are the whole cap.
  start({.judge = {}, .handshake_bound = 300ms, .max_connections = 2, .reserved_connections = 0});
  {
    // Silent, and half a greeting: both are closed once their time is up.
    Client silent(proxy_->port());
    Client partial(proxy_->port());
    partial.send(bytes({5, 3, 0}));
    EXPECT_TRUE(silent.closed_within(5s));
    EXPECT_TRUE(partial.closed_within(5s));
  }
  Client first(proxy_->port());
  Client second(proxy_->port());
  first.send(kGreeting);
  second.send(kGreeting);
  ASSERT_EQ(first.read(2), kChosen);
  ASSERT_EQ(second.read(2), kChosen);
  // A third waits in the listener's queue until one of the two ends.
  Client third(proxy_->port());
  ASSERT_TRUE(third.connected());
  third.send(kGreeting);
  // Within 100 ms the third gets nothing back, because the proxy has not accepted it.
  EXPECT_EQ(third.read(2, 100ms), "");
  first.send(bytes({4, 1, 0, 1}));  // not a request of this version: it ends
  // The first connection's end frees a place, and the third's queued greeting is then answered.
  EXPECT_EQ(third.read(2, 5s), kChosen);
}

TEST_F(GuardProxyTest, ConnectionsHeldElsewhereNeverCrowdOutTheReservedOnes) {
  // The listener plays the window's own service.
  const uint16_t own = listener_.port();
  // Connections elsewhere are capped at one, while those the reserved predicate marks, here any to
  // the own port, have two places of their own.
  start({.judge = [](const ConnectionRequest& request) { return request.resolved; },
         .reserved = [own](const ConnectionRequest& request) { return request.port == own; },
         .max_connections = 1,
         .reserved_connections = 2});
  // Each tunnel has its method chosen before the caller reads the connect reply.
  const auto tunnel = [&](const std::string& address, uint16_t port) {
    auto client = std::make_unique<Client>(proxy_->port());
    client->send(kGreeting + connect_to(address, port));
    EXPECT_EQ(client->read(2), kChosen);
    return client;
  };
  auto held = tunnel(test::foreign_site().address, site_.port());
  // The held tunnel takes the only place for connections elsewhere.
  ASSERT_EQ(held->read(10), socks5_reply(Socks5Reply::kSucceeded));
  // One more elsewhere is refused at once, rather than left waiting...
  auto refused = tunnel(test::foreign_site().address, site_.port());
  EXPECT_EQ(refused->read(10, 5s), socks5_reply(Socks5Reply::kGeneralFailure));
  EXPECT_TRUE(refused->closed_within(5s));
  // ...while the own service is reached, and again once the held one has ended.
  auto reserved = tunnel("127.0.0.1", own);
  EXPECT_EQ(reserved->read(10, 5s), socks5_reply(Socks5Reply::kSucceeded));
  held.reset();
  refused.reset();
  // The proxy sees the held one's end in its own time.
  bool carried = false;
  // Up to 100 tries, 50 ms apart, give the proxy time to free the place. Each try is a new tunnel,
  // destroyed as soon as its reply has been read.
  for (int attempt = 0; attempt < 100 && !carried; ++attempt) {
    carried = tunnel(test::foreign_site().address, site_.port())->read(10, 5s) ==
              socks5_reply(Socks5Reply::kSucceeded);
    if (!carried) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(carried);
}

TEST_F(GuardProxyTest, AnswersNoOtherUser) {
  if (!test::can_run_as_other_user()) GTEST_SKIP() << "needs root to run as another user";
  start();
  const uint16_t port = proxy_->port();
  // The client runs as nobody, and closed_within reports whether the proxy dropped it without
  // answering the greeting.
  const auto answer = test::run_as_nobody([port] {
    Client client(port);
    client.send(kGreeting);
    return std::string(client.closed_within(5s) ? "closed" : "answered");
  });
  EXPECT_EQ(answer, "closed");
  // This user still is.
  Client client(port);
  client.send(kGreeting);
  EXPECT_EQ(client.read(2), kChosen);
}

}  // namespace
}  // namespace vandrel
