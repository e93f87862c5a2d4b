#include "pairing/pairing_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "app/app.h"
#include "pairing/pairing_request.h"
#include "platform/socket_handle.h"
#include "platform/socket_owner.h"
#include "util/utf8.h"
#include "util/write_all.h"

namespace vandrel {

namespace {

// Sockets are polled in short slices so that the deadlines, which live on the program's clock,
// are seen soon after they pass.
constexpr int kPollSliceMs = 50;

bool from_our_user(int fd) {
  const auto owner = peer_socket_owner(fd);
  return owner && *owner == ::geteuid();
}

// An accepted connection whose request is being read.
struct OpenConnection {
  SocketHandle socket;
  Clock::TimePoint read_deadline;
  std::string received;  // at most kRequestHeadBound bytes
  bool done = false;     // the head has ended or reached its bound, or the sender has stopped
};

// Reads what has arrived on `connection`, up to the head's bound; a failed read ends the head as
// the sender's end does.
void read_more(OpenConnection& connection) {
  std::array<char, 4096> buffer{};
  const size_t room = std::min(buffer.size(), kRequestHeadBound - connection.received.size());
  ssize_t received;
  do {
    received = ::recv(connection.socket.fd(), buffer.data(), room, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (received <= 0) {
    connection.done = true;
    return;
  }
  // Only the newest bytes and the two before them can have ended the head.
  const size_t from = connection.received.size() >= 2 ? connection.received.size() - 2 : 0;
  connection.received.append(buffer.data(), static_cast<size_t>(received));
  connection.done = connection.received.size() == kRequestHeadBound ||
                    holds_head_end(std::string_view(connection.received).substr(from));
}

// The code that the connection's request hands over, answered 200; or none, answered 404.
std::optional<std::string> answer_request(const OpenConnection& connection, uint16_t port) {
  const std::string request = decode_utf8_lossy(connection.received);
  std::optional<std::string> code;
  if (is_navigation_to_pairing_server(request, port)) code = pairing_code_from_request(request);
  if (!code) {
    (void)send_all(connection.socket.fd(), kNotFoundAnswer);
    return std::nullopt;
  }
  (void)send_all(connection.socket.fd(), confirmation_answer());
  (void)::shutdown(connection.socket.fd(), SHUT_WR);
  return code;
}

// Takes the listener's next connection into `open`, when it comes from our own user; another
// user's is answered 403 unread. Error: the system's text when accepting fails.
Status accept_one(Clock& clock, const PairingRun& run, std::vector<OpenConnection>& open) {
  const int fd = ::accept4(run.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return make_error(std::strerror(errno));
  }
  SocketHandle socket(fd);
  if (!from_our_user(fd)) {
    (void)send_all(fd, kForbiddenAnswer);
    return {};
  }
  open.push_back(
      {.socket = std::move(socket), .read_deadline = clock.now() + kRequestReadDeadline});
  return {};
}

}  // namespace

std::string confirmation_answer() {
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(kConfirmationPage.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += kConfirmationPage;
  return answer;
}

Result<std::string> wait_for_pairing_code(const App& app, const PairingRun& run) {
  Clock& clock = app.clock();
  std::vector<OpenConnection> open;
  std::vector<pollfd> watched;
  for (;;) {
    if (clock.now() >= run.deadline) return make_error(kPairingTimeoutText);
    // The listener is watched only while there is room; the connections come after it.
    const bool room = open.size() < kOpenConnectionBound;
    watched.clear();
    if (room) watched.push_back({.fd = run.listener.fd(), .events = POLLIN, .revents = 0});
    for (const auto& connection : open)
      watched.push_back({.fd = connection.socket.fd(), .events = POLLIN, .revents = 0});
    const int ready = ::poll(watched.data(), watched.size(), kPollSliceMs);
    if (ready < 0 && errno != EINTR) return make_error(std::strerror(errno));

    const size_t first = room ? 1 : 0;
    for (size_t i = 0; ready > 0 && i < open.size(); ++i)
      if (watched[first + i].revents != 0) read_more(open[i]);
    // What has arrived is read before the read deadlines are looked at: at its deadline, a
    // connection is judged on what it has sent, or closed unanswered when that is nothing.
    const Clock::TimePoint now = clock.now();
    for (auto it = open.begin(); it != open.end();) {
      const bool due = now >= it->read_deadline;
      if (it->done || (due && !it->received.empty())) {
        if (auto code = answer_request(*it, run.port)) return std::move(*code);
        it = open.erase(it);
      } else if (due) {
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    if (room && ready > 0 && watched[0].revents != 0) {
      if (auto accepted = accept_one(clock, run, open); !accepted)
        return make_error(accepted.error());
    }
  }
}

}  // namespace vandrel
