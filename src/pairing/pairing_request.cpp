/*
 * Reads a raw HTTP request received by the pairing server in two independent checks.
 * is_navigation_to_pairing_server judges the header lines after the request line.
 * pairing_code_from_request takes the code from the request line alone. holds_head_end lets the
 * reader stop as soon as the blank line has come. Lines may end in LF or CRLF throughout.
 */
#include "pairing/pairing_request.h"

#include <algorithm>
#include <cctype>

#include "util/query_encoding.h"
#include "util/utf8.h"

namespace vandrel {

namespace {

// Ends at the first LF, or takes the whole text when there is none. The CR is dropped only before
// a found LF, so "GET /x\r" with no LF keeps its CR.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Bytes go through unsigned char because tolower on a negative char value is undefined.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs at both ends, so "  navigate\t" gives "navigate"; text of blanks alone
// gives empty.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// "127.0.0.1" or "localhost", alone or with `port`.
bool names_pairing_server(std::string_view host, uint16_t port) {
  // The last colon splits off the port. "localhost:5000" passes with port 5000; ":80" with port
  // 5000, or an empty "localhost:", fails.
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (host.substr(colon + 1) != std::to_string(port)) return false;
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || equals_ignoring_case(host, "localhost");
}

}  // namespace

bool is_navigation_to_pairing_server(std::string_view request, uint16_t port) {
  bool mode_seen = false;
  bool dest_seen = false;
  // Only whole lines count: a last line without its LF may be a header cut short.
  size_t end = request.find('\n');
  // No LF means not even the request line is whole, so no header was seen.
  if (end == std::string_view::npos) return false;
  for (;;) {
    request.remove_prefix(end + 1);
    end = request.find('\n');
    // What is left is a partial line or nothing, so the head was cut before its blank line.
    if (end == std::string_view::npos) return mode_seen && dest_seen;
    std::string_view line = request.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return true;  // the head's end: what it did not carry says nothing
    const size_t colon = line.find(':');
    // A line without a colon is skipped rather than rejected.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equals_ignoring_case(name, "sec-fetch-mode")) {
      if (value != "navigate") return false;
      mode_seen = true;
    } else if (equals_ignoring_case(name, "sec-fetch-dest")) {
      if (value != "document") return false;
      dest_seen = true;
    } else if (equals_ignoring_case(name, "host")) {
      // Each Host line must pass, so a second Host naming another server rejects the request.
      if (!names_pairing_server(value, port)) return false;
    }
  }
}

// A CRLF head's "\r\n\r\n" contains "\n\r\n", so both line endings are caught.
bool holds_head_end(std::string_view received) {
  return received.find("\n\n") != std::string_view::npos ||
         received.find("\n\r\n") != std::string_view::npos;
}

std::optional<std::string> pairing_code_from_request(std::string_view request) {
  if (request.empty()) return std::nullopt;
  std::string_view line = first_line(request);
  constexpr std::string_view kMethod = "GET ";
  if (!line.starts_with(kMethod)) return std::nullopt;
  line.remove_prefix(kMethod.size());
  // With no space after the target, the rest of the line is taken as the path.
  const std::string_view path = line.substr(0, line.find(' '));
  constexpr std::string_view kPairPath = "/pair?";
  if (!path.starts_with(kPairPath)) return std::nullopt;
  std::string_view query = path.substr(kPairPath.size());

  constexpr std::string_view kCodeName = "code=";
  for (;;) {
    const size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    // Only a piece that begins exactly with "code=" counts, so "xcode=1" is passed over.
    if (piece.starts_with(kCodeName)) {
      std::string code = percent_decode(piece.substr(kCodeName.size()));
      if (!is_valid_utf8(code)) return std::nullopt;
      // An empty value moves on: "code=&code=abc" gives "abc".
      if (!code.empty()) return code;
    }
    if (end == std::string_view::npos) return std::nullopt;
    query.remove_prefix(end + 1);
  }
}

}  // namespace vandrel
