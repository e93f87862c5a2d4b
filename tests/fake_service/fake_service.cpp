/*
 * A test HTTP/1.1 server on one listening socket. An acceptor thread polls the listener and an
 * eventfd, and gives each connection a thread of its own, which reads one request, records it,
 * answers with the FakeAnswer chosen for its path and closes. An answer comes from the path's
 * queue first, then from an exact default, then from the longest matching "*" prefix default, and
 * otherwise is a JSON 404. Queues, defaults, recorded requests, open descriptors and finished
 * thread ids all sit under mutex_. changed_ wakes callers waiting for requests, and delayed
 * answers when the service stops.
 */
#include "fake_service/fake_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vandrel::test {

namespace {

// kChunk sets both the receive buffer and the largest padding chunk; kMaxHead caps how much is
// read while looking for the end of the head.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxHead = 1024 * 1024;

std::string to_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    // Lowercases ASCII only, the same way under any locale, because header names are compared byte
    // for byte.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Fills method, target, path and headers from the head (without its blank line).
bool parse_head(RecordedRequest& request) {
  // Example: the request line "GET /a?b=1 HTTP/1.1" gives method "GET", target "/a?b=1" and path
  // "/a". A line with a single space fails because its first and last spaces coincide.
  std::string_view head = request.raw_head;
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // The blank line was cut off before parsing, so the last header line has no CRLF: it is read
  // with line_end at npos, which ends the loop. Names are lowercased, values are trimmed, and
  // repeated headers are all kept in order.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(to_lower(line.substr(0, colon)),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // An unknown status still gets a well-formed status line, with this generic phrase.
      return "Status";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than SIGPIPE.
    // Partial sends loop; a return of 0 or an error gives false.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string chunk_size_line(size_t size) {
  char line[24];
  // Hex size followed by CRLF: 65536 becomes "10000\r\n". 24 bytes hold 16 hex digits, CRLF and
  // the terminator.
  std::snprintf(line, sizeof(line), "%zx\r\n", size);
  return line;
}

// The head, the body as one chunk, the padding in chunks of blanks, then the last chunk; ends
// early when the client leaves.
void send_chunked(int fd, std::string_view head, const FakeAnswer& answer) {
  // An empty body is skipped, because a zero-size chunk would be read as the terminating chunk.
  if (!send_all(fd, head)) return;
  if (!answer.body.empty() &&
      !send_all(fd, chunk_size_line(answer.body.size()) + answer.body + "\r\n"))
    return;
  static const std::string blanks(kChunk, ' ');
  const std::string full_line = chunk_size_line(blanks.size());
  // Example: 100000 blanks go out as a chunk of 65536 and then one of 34464 ("86a0"). padding_sent
  // is shared by every copy of the answer, so a test can watch how far the sending got.
  for (uint64_t left = *answer.chunked_padding; left > 0;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(left, blanks.size()));
    const std::string_view data(blanks.data(), size);
    if (!send_all(fd, size == blanks.size() ? full_line : chunk_size_line(size)) ||
        !send_all(fd, data) || !send_all(fd, "\r\n"))
      return;
    answer.padding_sent->fetch_add(size);
    left -= size;
  }
  (void)send_all(fd, "0\r\n\r\n");
}

// The value of the query parameter `name` in `target`, as sent; empty when it has none.
std::string query_value(std::string_view target, std::string_view name) {
  // Example: target "/x?to=/login&a=1" with name "to" gives "/login". There is no
  // percent-decoding, the first match wins, and "tox=1" does not match because the character after
  // the name must be '='.
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  for (;;) {
    const size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return std::string(piece.substr(name.size() + 1));
    if (end == std::string_view::npos) return "";
    query.remove_prefix(end + 1);
  }
}

void fill_from_query(FakeAnswer& answer, std::string_view target) {
  for (auto& [name, value] : answer.headers) {
    // Example: a header value "{to}" with target "/r?to=/login" becomes "/login". The search
    // resumes after the filled text, so braces inside a filled value are never expanded. A missing
    // parameter fills in empty, and an unclosed brace stops the filling of that value.
    for (size_t open = 0; (open = value.find('{', open)) != std::string::npos;) {
      const size_t close = value.find('}', open);
      if (close == std::string::npos) break;
      const std::string filled = query_value(target, value.substr(open + 1, close - open - 1));
      value.replace(open, close - open + 1, filled);
      open += filled.size();
    }
  }
}

ssize_t receive(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::recv(fd, buffer, size, 0);
    // Retries only when interrupted; returns 0 at end of stream and -1 on any other error.
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

// Stored names are already lowercase, so the lookup ignores case; the first header with the name
// wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string lower = to_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == lower) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
  // A body that is not JSON gives nlohmann's discarded value rather than an exception.
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

FakeAnswer FakeAnswer::json(int status, const nlohmann::json& body) {
  return text(status, body.dump(), "application/json");
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = {{"content-type", std::move(content_type)}};
  return answer;
}

FakeAnswer FakeAnswer::drop() {
  FakeAnswer answer;
  answer.kind = Kind::kDrop;
  return answer;
}

// The server then reads at most after_bytes of the request body and resets the connection without
// answering.
FakeAnswer FakeAnswer::drop_mid_body(uint64_t after_bytes) {
  FakeAnswer answer;
  answer.kind = Kind::kDropMidBody;
  answer.cut_at = after_bytes;
  return answer;
}

FakeAnswer FakeAnswer::never() {
  FakeAnswer answer;
  answer.kind = Kind::kNeverAnswer;
  return answer;
}

// The body is sent only up to `bytes`, while the announced length still follows content_length or
// the whole body's size.
FakeAnswer FakeAnswer::with_cut_body(uint64_t bytes) const {
  FakeAnswer answer = *this;
  answer.kind = Kind::kCutBody;
  answer.cut_at = bytes;
  return answer;
}

FakeAnswer FakeAnswer::with_content_length(uint64_t announced) const {
  FakeAnswer answer = *this;
  answer.content_length = announced;
  return answer;
}

FakeAnswer FakeAnswer::without_content_length() const {
  FakeAnswer answer = *this;
  answer.no_content_length = true;
  return answer;
}

// Pads with spaces up to `total` bytes; a total that is not longer than the body leaves it
// unchanged.
FakeAnswer FakeAnswer::padded_to(uint64_t total) const {
  FakeAnswer answer = *this;
  if (total > answer.body.size()) answer.body.append(total - answer.body.size(), ' ');
  return answer;
}

// Each call makes a new counter, so the copies handed out for later requests all share the one
// counter.
FakeAnswer FakeAnswer::chunked_with_padding(uint64_t blanks) const {
  FakeAnswer answer = *this;
  answer.chunked_padding = blanks;
  answer.padding_sent = std::make_shared<std::atomic<uint64_t>>(0);
  return answer;
}

// answer_for hands out copies, and the shared counter carries the count across them: the first
// response gets 1, the next 2.
FakeAnswer FakeAnswer::numbered(std::string placeholder) const {
  FakeAnswer answer = *this;
  answer.number_placeholder = std::move(placeholder);
  answer.answered = std::make_shared<std::atomic<uint64_t>>(0);
  return answer;
}

FakeAnswer FakeAnswer::with_delay(std::chrono::milliseconds wait) const {
  FakeAnswer answer = *this;
  answer.delay = wait;
  return answer;
}

// Both variables must be set; otherwise this throws.
ForeignSite foreign_site() {
  const char* address = std::getenv("VANDREL_TEST_FOREIGN_ADDRESS");
  const char* name = std::getenv("VANDREL_TEST_NETNS");
  if (address == nullptr || name == nullptr)
    throw std::runtime_error("no foreign site: run the tests through scripts/test-session");
  return {.address = address, .network_namespace = std::string("/run/netns/") + name};
}

std::string host_network_address() {
  const char* address = std::getenv("VANDREL_TEST_HOST_ADDRESS");
  if (address == nullptr)
    throw std::runtime_error("no network address: run the tests through scripts/test-session");
  return address;
}

FakeService::FakeService(std::string host, uint16_t port)
    : FakeService(std::move(host), port, "") {}

FakeService::FakeService(const ForeignSite& site)
    : FakeService(site.address, 0, site.network_namespace) {}

FakeService::FakeService(std::string host, uint16_t port, const std::string& network_namespace)
    : host_(std::move(host)) {
  if (network_namespace.empty()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    // A socket belongs to the namespace of the thread that makes it, for good: a thread of its
    // own enters the namespace, so that no other thread of the test does.
    std::thread([&] {
      const int ns = ::open(network_namespace.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (ns >= 0) ::close(ns);
    }).join();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A fixed port may still hold the connections of a run just before, waiting out their close.
  const int reuse = 1;
  // Only a fixed port needs SO_REUSEADDR; port 0 lets the kernel choose a free one.
  if (port != 0 && listen_fd_ >= 0)
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  socklen_t length = sizeof(address);
  // getsockname reads back the port the kernel chose when `port` was 0.
  if (listen_fd_ < 0 || ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fake service: cannot listen on " + host_);
  }
  port_ = ntohs(address.sin_port);
  // A write to this eventfd wakes the acceptor's poll when the service is destroyed.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) throw std::runtime_error("fake service: no eventfd");

  defaults_["/api/v1/documents"] =
      FakeAnswer::json(200, {{"results", {{{"status", "created"}, {"documentId", "doc-1"}}}}});
  defaults_["/api/v1/documents/*"] = FakeAnswer::json(
      200,
      {{"data", {{"totalAmount", 120}, {"currency", "ILS"}, {"supplierName", "Supplier Ltd"}}}});
  defaults_["/api/v1/health"] = FakeAnswer::json(200, {{"status", "ok"}});
  defaults_["/api/v1/desktop/pair"] = FakeAnswer::json(200, {{"apiKey", "vk_test_key"},
                                                             {"keyName", "Test device"},
                                                             {"keyPrefix", "vk_test"},
                                                             {"loginToken", "login-token-1"}});
  defaults_["/api/v1/desktop/login-token"] =
      FakeAnswer::json(200, {{"loginToken", "login-token-1"}});
  defaults_["/api/v1/desktop/disconnect"] = FakeAnswer::json(200, {{"ok", true}});

  // Started last, once every field the acceptor reads is set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down makes connection threads blocked in recv see 0 and finish, which
    // also ends kNeverAnswer waits.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes pause(), so delayed answers give up at once.
  changed_.notify_all();
  uint64_t one = 1;
  // Makes the eventfd readable, so the acceptor's poll returns and the loop ends.
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof(one));
  acceptor_.join();
  // Only the acceptor adds connections, and it has ended.
  for (auto& [id, connection] : connections_) connection.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string FakeService::base_url() const {
  // As a browser writes it: no default port.
  if (port_ == 80) return "http://" + host_;
  return "http://" + host_ + ":" + std::to_string(port_);
}

void FakeService::set_default(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  defaults_[std::move(path)] = std::move(answer);
}

void FakeService::enqueue(std::string path, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  // Queued answers are used once each, first in first out, ahead of the path's default.
  queues_[std::move(path)].push_back(std::move(answer));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    // Compares the path without its query string.
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

size_t FakeService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FakeService::wait_for_requests(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // False when fewer than `count` requests arrived within `bound`.
  return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

void FakeService::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake is checked before accepting, so stopping wins over a waiting connection.
    if (watched[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // The destructor shuts down exactly what is in open_fds_, under this lock; a descriptor
      // accepted after that point would never be shut down, so it is closed here.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
    }
    // Joins threads that have already finished before adding another. connections_ is touched only
    // by this thread, and by the destructor after it has ended, so it needs no lock.
    join_finished();
    std::thread connection([this, fd] {
      serve(fd);
      std::lock_guard lock(mutex_);
      // The id is filed only after serve() returns, so a thread found in finished_ is sure to end
      // soon and joining it does not block for long.
      finished_.push_back(std::this_thread::get_id());
    });
    const auto id = connection.get_id();
    connections_.emplace(id, std::move(connection));
  }
}

void FakeService::join_finished() {
  std::vector<std::thread::id> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  // A thread says it has finished only after the acceptor has filed it.
  for (const auto id : finished) {
    const auto connection = connections_.find(id);
    connection->second.join();
    connections_.erase(connection);
  }
}

FakeAnswer FakeService::answer_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto queue = queues_.find(path); queue != queues_.end() && !queue->second.empty()) {
    FakeAnswer answer = std::move(queue->second.front());
    queue->second.pop_front();
    return answer;
  }
  if (auto exact = defaults_.find(path); exact != defaults_.end()) return exact->second;
  const FakeAnswer* best = nullptr;
  size_t best_length = 0;
  for (const auto& [key, answer] : defaults_) {
    if (key.empty() || key.back() != '*') continue;
    std::string_view prefix(key.data(), key.size() - 1);
    if (path.starts_with(prefix) && prefix.size() >= best_length) {
      best = &answer;
      best_length = prefix.size();
    }
  }
  if (best) return *best;
  return FakeAnswer::json(404, {{"error", "not found"}});
}

void FakeService::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Notified after the lock is released, so woken waiters do not block on it again.
  changed_.notify_all();
}

bool FakeService::pause(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // True once `wait` has passed; false as soon as the service is stopping. A zero wait returns at
  // once.
  return !changed_.wait_for(lock, wait, [&] { return stopping_; });
}

void FakeService::serve(int fd) {
  auto finish = [&](bool reset) {
    {
      std::lock_guard lock(mutex_);
      // Removed before close, so the destructor never shuts down a descriptor number that has been
      // reused.
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    }
    if (reset) {
      // Closing with a zero linger time resets the connection at once.
      linger no_linger{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
  };

  std::vector<char> chunk(kChunk);
  std::string pending;
  size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = receive(fd, chunk.data(), chunk.size());
    // The size check comes before the append, so the head read may exceed kMaxHead by up to one
    // chunk.
    if (got <= 0 || pending.size() > kMaxHead) return finish(false);
    pending.append(chunk.data(), static_cast<size_t>(got));
  }

  RecordedRequest request;
  request.raw_head = pending.substr(0, head_end);
  // Bytes read past the blank line are the start of the body.
  pending.erase(0, head_end + 4);
  if (!parse_head(request)) {
    send_all(fd, "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    return finish(false);
  }
  // Chunked request bodies are not read: the request is recorded with its head only, and gets a
  // 501.
  if (request.header("transfer-encoding")) {
    record(std::move(request));
    send_all(fd, "HTTP/1.1 501 Not Implemented\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    return finish(false);
  }
  uint64_t declared = 0;
  if (auto length = request.header("content-length")) {
    // Digits only, at most 18 of them, so stoull cannot overflow; an empty value is rejected.
    if (length->empty() || length->size() > 18 ||
        length->find_first_not_of("0123456789") != std::string::npos) {
      send_all(fd, "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
      return finish(false);
    }
    declared = std::stoull(*length);
  }

  FakeAnswer answer = answer_for(request.path);
  if (answer.fills_from_query) fill_from_query(answer, request.target);
  // Sent before the body is read, since a client that asked for it may hold the body back until it
  // arrives.
  if (auto expect = request.header("expect"); expect && to_lower(*expect) == "100-continue") {
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }

  uint64_t wanted = declared;
  // For kDropMidBody, reading stops at cut_at bytes of the body.
  if (answer.kind == FakeAnswer::Kind::kDropMidBody) wanted = std::min(wanted, answer.cut_at);
  auto take = [&](const char* bytes, uint64_t size) {
    // Bytes past `wanted` are dropped. Example: with 10 declared and 4 pending, the first call
    // takes 4 and a later 10-byte read takes only 6.
    size_t used = static_cast<size_t>(std::min(size, wanted - request.body_size));
    // With discard_body, the bytes are counted but not kept.
    if (!answer.discard_body) request.body.append(bytes, used);
    request.body_size += used;
  };
  take(pending.data(), pending.size());
  while (request.body_size < wanted) {
    ssize_t got = receive(fd, chunk.data(), chunk.size());
    if (got <= 0) break;  // the client went away
    take(chunk.data(), static_cast<uint64_t>(got));
  }
  // Complete only when every declared byte arrived; a cut below the declared size leaves it false.
  request.body_complete = request.body_size == declared;
  // Measured against `wanted`, so a planned cut does not count as the client leaving.
  const bool client_gone = request.body_size < wanted;
  // Recorded before any answer, so tests see the request even when no response follows.
  record(std::move(request));

  if (client_gone) return finish(false);
  switch (answer.kind) {
    case FakeAnswer::Kind::kDropMidBody:
      // A reset rather than a clean close.
      return finish(true);
    case FakeAnswer::Kind::kDrop:
      return finish(false);
    case FakeAnswer::Kind::kNeverAnswer:
      // Wait for the client to leave or the server to stop.
      while (receive(fd, chunk.data(), chunk.size()) > 0) {
      }
      return finish(false);
    case FakeAnswer::Kind::kRespond:
    case FakeAnswer::Kind::kCutBody:
      break;
  }
  // Stopping the service during the delay closes without answering.
  if (!pause(answer.delay)) return finish(false);
  if (answer.answered) {
    const std::string number = std::to_string(answer.answered->fetch_add(1) + 1);
    // The search resumes after the inserted number, so the number is never scanned again.
    for (size_t at = 0; (at = answer.body.find(answer.number_placeholder, at)) != std::string::npos;
         at += number.size())
      answer.body.replace(at, answer.number_placeholder.size(), number);
  }
  std::string head =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // The padded chunked answer ignores content_length, no_content_length and any cut of the body.
  if (answer.chunked_padding) {
    head += "transfer-encoding: chunked\r\nconnection: close\r\n\r\n";
    send_chunked(fd, head, answer);
    return finish(false);
  }
  if (!answer.no_content_length) {
    head +=
        "content-length: " + std::to_string(answer.content_length.value_or(answer.body.size())) +
        "\r\n";
  }
  head += "connection: close\r\n\r\n";
  std::string_view body = answer.body;
  if (answer.kind == FakeAnswer::Kind::kCutBody) {
    // Sends at most cut_at bytes of the body.
    body = body.substr(0, static_cast<size_t>(std::min<uint64_t>(answer.cut_at, body.size())));
  }
  // An unset content_length compares as not greater, so only an explicitly announced length longer
  // than the bytes sent makes the server wait.
  if (send_all(fd, head) && send_all(fd, body) && answer.content_length > body.size()) {
    // The promised rest never comes; wait for the client to leave or the server to stop.
    while (receive(fd, chunk.data(), chunk.size()) > 0) {
    }
  }
  finish(false);
}

}  // namespace vandrel::test
