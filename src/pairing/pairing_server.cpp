#include "pairing/pairing_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "app/app.h"
#include "pairing/pairing_request.h"
#include "pairing/socket_handle.h"
#include "pairing/socket_owner.h"
#include "util/utf8.h"
#include "util/write_all.h"

namespace vandrel {

namespace {

// Sockets are polled in short slices so that the deadline, which lives on the program's clock,
// is seen soon after it passes.
constexpr int kPollSliceMs = 50;

enum class Ready { kYes, kDeadline, kFailed };

// Waits until `fd` has something to read (or has failed or hung up), or the deadline passes.
Ready wait_readable(Clock& clock, Clock::TimePoint deadline, int fd) {
  for (;;) {
    if (clock.now() >= deadline) return Ready::kDeadline;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&entry, 1, kPollSliceMs);
    if (ready > 0) return Ready::kYes;
    if (ready < 0 && errno != EINTR) return Ready::kFailed;
  }
}

// The next connection, or the run's error.
Result<SocketHandle> accept_next(Clock& clock, const PairingRun& run) {
  for (;;) {
    switch (wait_readable(clock, run.deadline, run.listener.fd())) {
      case Ready::kDeadline:
        return make_error(kPairingTimeoutText);
      case Ready::kFailed:
        return make_error(std::strerror(errno));
      case Ready::kYes:
        break;
    }
    const int fd = ::accept4(run.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return SocketHandle(fd);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return make_error(std::strerror(errno));
    }
  }
}

bool from_our_user(int fd) {
  const auto owner = peer_socket_owner(fd);
  return owner && *owner == ::geteuid();
}

// Why a connection gave no request.
enum class Unread { kSilent, kRunDeadline };

// The one read of a connection, as text; a failed read reads as nothing. Which deadline passed
// instead, when the connection sends nothing before its own read deadline or the run's.
std::variant<std::string, Unread> read_request(Clock& clock, const PairingRun& run, int fd) {
  const Clock::TimePoint own_deadline = clock.now() + kRequestReadDeadline;
  const bool run_ends_first = run.deadline <= own_deadline;
  if (wait_readable(clock, run_ends_first ? run.deadline : own_deadline, fd) == Ready::kDeadline)
    return run_ends_first ? Unread::kRunDeadline : Unread::kSilent;
  std::array<char, kRequestBufferSize> buffer{};
  ssize_t received;
  do {
    received = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  const size_t length = received > 0 ? static_cast<size_t>(received) : 0;
  return decode_utf8_lossy(std::string_view(buffer.data(), length));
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
  for (;;) {
    auto connection = accept_next(clock, run);
    if (!connection) return make_error(connection.error());
    if (!from_our_user(connection->fd())) {
      (void)send_all(connection->fd(), kForbiddenAnswer);
      continue;
    }
    const auto read = read_request(clock, run, connection->fd());
    if (const auto* unread = std::get_if<Unread>(&read)) {
      if (*unread == Unread::kRunDeadline) return make_error(kPairingTimeoutText);
      continue;  // silent: closed unanswered as it goes
    }
    const std::string& request = std::get<std::string>(read);
    std::optional<std::string> code;
    if (is_navigation_to_pairing_server(request, run.port))
      code = pairing_code_from_request(request);
    if (!code) {
      (void)send_all(connection->fd(), kNotFoundAnswer);
      continue;
    }
    (void)send_all(connection->fd(), confirmation_answer());
    (void)::shutdown(connection->fd(), SHUT_WR);
    return std::move(*code);
  }
}

}  // namespace vandrel
