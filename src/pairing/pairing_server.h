#pragma once

// The loopback server of a pairing run: it waits, under the run's deadline, for the browser's
// request that carries the pairing code, reading a few connections at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pairing/loopback_listener.h"
#include "runtime/clock.h"
#include "util/result.h"

namespace vandrel {

class App;

inline constexpr std::chrono::seconds kPairingDeadline{300};
inline constexpr const char* kPairingTimeoutText = "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות";
// A request's head is read up to its blank line, or up to this many bytes: Firefox sends the
// user's cookies for 127.0.0.1 (which any local web server may have set, whatever its port) before
// its fetch metadata headers.
inline constexpr size_t kRequestHeadBound = 32 * 1024;
// How long an accepted connection may take to send its request's head. One that sends nothing by
// then (a browser's spare connection, or any local program) is closed without an answer.
inline constexpr std::chrono::seconds kRequestReadDeadline{3};
// How many accepted connections are read at once. A browser keeps at most six connections to one
// server (the default of Firefox and of Chromium), so its spare ones alone do not fill them; while
// they are full, a new connection waits in the listener's queue until one of them has gone, at
// most one read deadline. None is dropped early to make room: a browser may send its request on
// the connection it opened first.
inline constexpr size_t kOpenConnectionBound = 8;

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The answer to a connection that another user's program opened.
inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The page the browser shows once the code has arrived.
inline constexpr std::string_view kConfirmationPage =
    "<!doctype html>"
    "<html lang=\"he\" dir=\"rtl\">"
    "<meta charset=\"utf-8\">"
    "<title>Vandrel</title>"
    "<body style=\"font-family:sans-serif;display:grid;place-items:center;height:95vh\">"
    "<div style=\"text-align:center\">"
    "<h2>החיבור הצליח ✓</h2>"
    "<p>אפשר לסגור את הלשונית ולחזור לאפליקציית Vandrel.</p>"
    "</div>"
    "<script>setTimeout(()=>window.close(),1500)</script>"
    "</body></html>";

// The 200 answer carrying the confirmation page.
std::string confirmation_answer();

// What one pairing run holds while it waits for the browser.
struct PairingRun {
  std::string base;  // api_base without its trailing "/"
  LoopbackListener listener;
  uint16_t port = 0;
  std::string device_name;
  Clock::TimePoint deadline;
};

// Serves connections until one carries a code, answering 404 to the others; only a browser's
// top-level navigation to the server carries one (is_navigation_to_pairing_server), so a page that
// finds the port cannot hand over a code of its own by a fetch, an image or a frame. Every local
// user can find the port, so a connection whose peer socket is not our own user's (or whose owner
// the kernel cannot tell) is answered 403 before anything of it is read. Up to
// kOpenConnectionBound accepted connections are read at the same time, so one that says nothing
// holds up none that speaks; each is answered as soon as its head has ended, has reached
// kRequestHeadBound, or its sender has stopped sending, and is judged on what it sent. One that
// has sent nothing within kRequestReadDeadline of its accept is closed unanswered; one that has
// sent part of a head by then is judged on that part. After the 200 no further connection is
// accepted, and those still open are closed unanswered; the listener stays open. Both deadlines
// are measured on app.clock().
// Errors: the system's text when accepting or waiting fails, kPairingTimeoutText once the deadline
// on app.clock() has passed (the connections open then are dropped without an answer).
Result<std::string> wait_for_pairing_code(const App& app, const PairingRun& run);

}  // namespace vandrel
