#pragma once

// The web service as the tests play it: a real HTTP/1.1 server on 127.0.0.1 (or another address
// of this computer, or of the test session's other computer), on a port that the system chooses,
// serving each connection on a thread of its own (joined once it has ended, so that tens of
// thousands of requests can be served in one run).
//
// Every request is recorded as it came: method, target, head, headers and the raw body bytes.
// Each answer comes from a script, chosen as soon as the request's head has arrived: first the
// queue of the request's path, then the default of that path, then 404. Every answer closes its
// connection, so no request is ever replayed by a client on a connection that went stale, and each
// request meets exactly one scripted answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vandrel::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;          // path with query, as sent
  std::string path;            // the target without its query
  std::string raw_head;        // request line and header lines, up to and without the blank line
  HeaderList headers;          // in order; names in lower case, values without surrounding blanks
  std::string body;            // the body bytes received (none kept when the answer discards them)
  uint64_t body_size = 0;      // body bytes received
  bool body_complete = false;  // as many body bytes arrived as Content-Length declared

  // The first header of that name (any letter case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON, or a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct FakeAnswer {
  enum class Kind {
    kRespond,      // after the whole request: the delay, then status, headers and body
    kDrop,         // after the whole request: close without answering
    kDropMidBody,  // after `cut_at` body bytes (or fewer, when the request has fewer): close
    kCutBody,      // answer with the whole body's Content-Length, send `cut_at` bytes, close
    kNeverAnswer,  // after the whole request: say nothing until the client goes or the server stops
  };

  Kind kind = Kind::kRespond;
  int status = 200;
  std::string body;
  HeaderList headers;  // besides content-length and connection, which the server writes
  std::chrono::milliseconds delay{0};
  uint64_t cut_at = 0;
  bool discard_body = false;  // count the request's body bytes without keeping them
  // Content-Length announced in place of the body's own length. When it promises more than the
  // body, the rest never comes: the connection stays open until the client leaves.
  std::optional<uint64_t> content_length;
  bool no_content_length = false;  // none at all: the body ends when the connection closes
  // When set, each `number_placeholder` in the body is replaced by the count of requests that
  // this answer and its copies have answered, 1 for the first.
  std::string number_placeholder;
  std::shared_ptr<std::atomic<uint64_t>> answered;
  // When set, the body goes out chunked, followed by this many blanks made chunk by chunk as
  // they are sent (never held whole); `padding_sent` counts the blanks that went out.
  std::optional<uint64_t> chunked_padding;
  std::shared_ptr<std::atomic<uint64_t>> padding_sent;
  // When set, each "{NAME}" in the headers' values is replaced by the value of the request's
  // query parameter NAME, as sent (nothing when it has none): a redirect carries on what the
  // page was asked with.
  bool fills_from_query = false;

  static FakeAnswer json(int status, const nlohmann::json& body);
  static FakeAnswer text(int status, std::string body,
                         std::string content_type = "text/plain; charset=utf-8");
  static FakeAnswer drop();
  static FakeAnswer drop_mid_body(uint64_t after_bytes);
  static FakeAnswer never();

  FakeAnswer with_delay(std::chrono::milliseconds wait) const;
  // The same answer, its body cut off after `bytes` bytes.
  FakeAnswer with_cut_body(uint64_t bytes) const;
  // The same answer, announcing `announced` bytes as its Content-Length.
  FakeAnswer with_content_length(uint64_t announced) const;
  // The same answer without a Content-Length.
  FakeAnswer without_content_length() const;
  // The same answer with blanks after its body up to `total` bytes: the same JSON value, longer.
  FakeAnswer padded_to(uint64_t total) const;
  // The same answer sent chunked, its body followed by `blanks` blanks made as they are sent.
  FakeAnswer chunked_with_padding(uint64_t blanks) const;
  // The same answer numbering its bodies: a default answer of "doc-{n}" gives "doc-1", "doc-2"...
  FakeAnswer numbered(std::string placeholder) const;
};

// Another site to a web engine that is not this computer either: the test session's network
// namespace (scripts/test-session), across its veth pair. Throws when the session made none.
struct ForeignSite {
  std::string address;            // IPv4, where its services listen
  std::string network_namespace;  // the namespace's file
};
ForeignSite foreign_site();
// This computer's own address on that pair: an address of one of its network interfaces.
std::string host_network_address();

class FakeService {
 public:
  // Starts listening at once, with a default answer for every endpoint of the service:
  //   POST /api/v1/documents           200 one created document, id "doc-1"
  //   GET  /api/v1/documents/{id}      200 a read document (120 ILS from "Supplier Ltd")
  //   GET  /api/v1/health              200 {"status":"ok"}
  //   POST /api/v1/desktop/pair        200 apiKey "vk_test_key", keyName, keyPrefix, loginToken
  //   POST /api/v1/desktop/login-token 200 loginToken "login-token-1"
  //   POST /api/v1/desktop/disconnect  200 {"ok":true}
  // On `host`, an IPv4 address of this computer, on `port` or on one the system picks (0); throws
  // when it cannot listen.
  explicit FakeService(std::string host = "127.0.0.1", uint16_t port = 0);
  // In the foreign site's namespace, on a port the system picks.
  explicit FakeService(const ForeignSite& site);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  uint16_t port() const { return port_; }
  // "http://HOST:PORT", without a trailing "/".
  std::string base_url() const;

  // The answer for `path` when its queue is empty. A path ending in "*" matches by prefix;
  // an exact path wins over a prefix.
  void set_default(std::string path, FakeAnswer answer);
  // Answers the next request to exactly `path` (without query); queued answers go in order.
  void enqueue(std::string path, FakeAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  size_t request_count() const;
  // Waits until at least `count` requests were recorded; false when `bound` passed first.
  bool wait_for_requests(size_t count,
                         std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

 private:
  FakeService(std::string host, uint16_t port, const std::string& network_namespace);
  void accept_loop();
  // Joins the connection threads that have ended (acceptor only).
  void join_finished();
  void serve(int fd);
  FakeAnswer answer_for(const std::string& path);
  void record(RecordedRequest request);
  // Sleeps for `wait` or until the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds wait);

  const std::string host_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, FakeAnswer> defaults_;
  std::map<std::string, std::deque<FakeAnswer>> queues_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread::id> finished_;
  std::unordered_map<std::thread::id, std::thread> connections_;  // the acceptor's
  std::thread acceptor_;
};

}  // namespace vandrel::test
