/*
 * Parses a crash-report address into its key, host and project id, and builds the endpoint that
 * reports are posted to from the host and project id. The text after the scheme is split at the
 * first "@" and the first "/", and each piece is checked by character class, so the result is
 * either fully checked or the one shared error.
 */
#include "crash/report_address.h"

#include <algorithm>

namespace vandrel {

namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  // Empty text fails, so a missing key, host name, port or project id is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

}  // namespace

std::string ReportAddress::envelope_url() const {
  return "https://" + host + "/api/" + project_id + "/envelope/";
}

Result<ReportAddress> parse_report_address(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  const auto bad = make_error("bad crash-report address");
  if (!text.starts_with(kScheme)) return bad;
  std::string_view rest = text.substr(kScheme.size());
  const size_t at = rest.find('@');
  const size_t slash = rest.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) return bad;
  const std::string_view key = rest.substr(0, at);
  const std::string_view host = rest.substr(at + 1, slash - at - 1);
  const std::string_view project = rest.substr(slash + 1);
  if (key.size() != 32 || !all_of(key, is_lower_hex)) return bad;
  if (!all_of(project, is_digit)) return bad;
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (!all_of(name, is_host_char) || name.front() == '.' || name.front() == '-') return bad;
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.size() > 5 || !all_of(port, is_digit)) return bad;
  }
  return ReportAddress{std::string(text), std::string(key), std::string(host),
                       std::string(project)};
}

}  // namespace vandrel
