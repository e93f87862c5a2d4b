#include "guard/content_guard.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "config/service_address.h"
#include "guard/path_reading.h"

namespace vandrel {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

std::string hex_of(unsigned char c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return {kDigits[c >> 4], kDigits[c & 0xf]};
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// An address as the guard reads it: one with a host, or one without ("about:blank", "data:…"),
// which names no listener and no page of the service.
struct ReadAddress {
  std::optional<UrlParts> parts;  // none for an address without a host
};

std::optional<ReadAddress> read_with_host(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  parts->scheme = lower(parts->scheme);
  parts->host = lower(parts->host);
  return ReadAddress{.parts = std::move(parts)};
}

std::optional<ReadAddress> read_address(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  const std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) return read_with_host(url);
  // A blob's origin is the address inside it, read the same way; a blob of a blob is no address.
  if (lower(url.substr(0, colon)) == "blob") {
    const size_t inner_colon = rest.find(':');
    if (inner_colon != std::string_view::npos && rest.substr(inner_colon + 1).starts_with("//"))
      return read_with_host(rest);
    if (lower(rest.substr(0, inner_colon)) == "blob") return std::nullopt;
  }
  return ReadAddress{};
}

// The port as the engine writes it: none for the scheme's default one.
std::string written_port(const UrlParts& parts) {
  const bool plain = parts.scheme == "http" || parts.scheme == "ws";
  const bool secure = parts.scheme == "https" || parts.scheme == "wss";
  if ((plain && parts.port == "80") || (secure && parts.port == "443")) return "";
  return parts.port;
}

// `text` matched literally by a pattern.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Bytes that the engine writes only as escapes.
bool escaped_in_addresses(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7f;
}

// A loosely read path as a pattern of the address: runs of "/", which a server reads as one, and
// the escape of each byte that the engine writes only escaped.
std::string path_pattern(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '/')
      out += "/+";
    else if (escaped_in_addresses(c))
      out += "%" + hex_of(static_cast<unsigned char>(c));
    else
      out += literal_pattern({&c, 1});
  }
  return out;
}

// Any scheme, and any user name and password, before the host.
constexpr std::string_view kAnyScheme = "^[a-z][a-z0-9+.-]*://";
constexpr std::string_view kAnyUser = "([^/?#]*@)?";

}  // namespace

bool is_local_listener_host(std::string_view host) {
  std::string name = lower(host);
  while (name.ends_with('.')) name.pop_back();
  if (std::find(kLocalListenerAddresses.begin(), kLocalListenerAddresses.end(), name) !=
      kLocalListenerAddresses.end())
    return true;
  if (name == kLocalDomain) return true;
  return name.size() > kLocalDomain.size() && name.ends_with(kLocalDomain) &&
         name[name.size() - kLocalDomain.size() - 1] == '.';
}

bool same_address(std::string_view a, std::string_view b) {
  const auto first = read_address(a);
  const auto second = read_address(b);
  if (!first || !second || !first->parts || !second->parts) return false;
  const UrlParts& x = *first->parts;
  const UrlParts& y = *second->parts;
  return x.same_origin(y) && x.path == y.path && x.query == y.query;
}

ContentGuard::ContentGuard(UrlParts own_origin, std::string login_prefix)
    : own_origin_(std::move(own_origin)), login_prefix_(std::move(login_prefix)) {}

std::optional<ContentGuard> ContentGuard::for_main_window(std::string_view window_url) {
  const auto window = read_with_host(window_url);
  const auto login = url_parts(service_url(window_url, kLoginPagePath));
  if (!window || !login) return std::nullopt;
  const auto login_readings = path_readings(login->path);
  if (!login_readings) return std::nullopt;
  UrlParts origin = *window->parts;
  origin.host = host_name(origin.host);
  origin.path.clear();
  origin.query.clear();
  return ContentGuard(std::move(origin), login_readings->back());
}

bool ContentGuard::shuts_out(const UrlParts& address) const {
  return is_local_listener_host(address.host) && !address.same_origin(own_origin_);
}

bool ContentGuard::program_only(const UrlParts& address) const {
  if (!address.same_origin(own_origin_)) return false;
  const auto readings = path_readings(address.path);
  return !readings || std::any_of(readings->begin(), readings->end(), [this](const auto& reading) {
    return reading.starts_with(login_prefix_);
  });
}

bool ContentGuard::shuts_out(std::string_view url) const {
  const auto address = read_address(url);
  return address && address->parts && shuts_out(*address->parts);
}

bool ContentGuard::program_only(std::string_view url) const {
  const auto address = read_address(url);
  return address && address->parts && program_only(*address->parts);
}

GuardVerdict ContentGuard::decide(const GuardedRequest& request) const {
  // Read once: an address without a host names no listener and no page of the service.
  const auto address = read_address(request.url);
  if (!address) return GuardVerdict::kRefuse;
  if (!address->parts) return GuardVerdict::kAdmit;
  if (shuts_out(*address->parts)) return GuardVerdict::kRefuse;
  if (!program_only(*address->parts)) return GuardVerdict::kAdmit;
  switch (request.kind) {
    case GuardedRequest::Kind::kNavigation:
      return request.program_load && same_address(*request.program_load, request.url)
                 ? GuardVerdict::kAdmitProgramLoad
                 : GuardVerdict::kRefuse;
    case GuardedRequest::Kind::kRedirect:
      return request.follows_program_load ? GuardVerdict::kAdmit : GuardVerdict::kRefuse;
    case GuardedRequest::Kind::kNewWindow:
      break;
  }
  return GuardVerdict::kRefuse;
}

RequestRules ContentGuard::request_rules() const {
  RequestRules rules;
  const std::string host_prefix = std::string(kAnyScheme) + std::string(kAnyUser);
  for (const std::string_view address : kLocalListenerAddresses)
    rules.shut_out.push_back(host_prefix + literal_pattern(address) + "\\.*[:/?#]");
  rules.shut_out.push_back(host_prefix + "([^/?#@:]*\\.)?" + literal_pattern(kLocalDomain) +
                           "\\.*[:/?#]");

  std::string origin = "^" + literal_pattern(own_origin_.scheme) + "://" + std::string(kAnyUser) +
                       literal_pattern(own_origin_.host) + "\\.*";
  if (const std::string port = written_port(own_origin_); !port.empty()) origin += ":" + port;
  rules.shut_out_exceptions.push_back(origin + "[/?#]");

  // The sign-in page's path in every spelling that a reading may take to it. A path that keeps
  // to what a reading changes one for one (letter case, runs of "/", escapes of the characters
  // the path shows) spells it out, or spells it out up to an escape of the next character.
  const std::string& login = login_prefix_;
  auto& program_only = rules.program_only;
  program_only.push_back(origin + path_pattern(login));
  for (size_t k = 1; k < login.size(); ++k) {
    const char next = login[k];
    // A byte written only escaped is in the pattern of the whole path already; an escaped "/" is
    // refused anywhere below.
    if (escaped_in_addresses(next) || next == '/') continue;
    const std::string head = origin + path_pattern(login.substr(0, k));
    program_only.push_back(head + "%" + hex_of(static_cast<unsigned char>(next)));
    if (next >= 'a' && next <= 'z')
      program_only.push_back(head + "%" + hex_of(static_cast<unsigned char>(next - 'a' + 'A')));
  }
  // Any written-out beginning of it, followed by a character that may fold to what comes next
  // (or to nothing), or by a segment parameter.
  std::string beginning;
  for (size_t k = login.size(); k-- > 1;)
    beginning = "(" + path_pattern(login.substr(k, 1)) + beginning + ")?";
  beginning = origin + path_pattern(login.substr(0, 1)) + beginning;
  for (const auto& escape : folding_escapes())
    program_only.push_back(beginning + std::string(escape.pattern));
  program_only.push_back(beginning + ";");
  // Anything else must make a segment end, or a dot segment, that the path does not show, since
  // the engine has resolved those that it shows: refused anywhere in the path.
  const std::string anywhere = origin + "/[^?#]*";
  for (const std::string_view mark :
       {"%25", "%2e", "%2f", "%5c", "%3b", "%%", "%[0-9a-f]%", "\\.;"})
    program_only.push_back(anywhere + std::string(mark));
  for (const auto& escape : structural_escapes())
    program_only.push_back(anywhere + std::string(escape));
  for (const auto& escape : folding_escapes()) {
    if (!escape.may_vanish) continue;
    program_only.push_back(anywhere + "\\." + std::string(escape.pattern));
    // The pattern may name only the first bytes of a character: its other bytes follow.
    program_only.push_back(anywhere + std::string(escape.pattern) + "(%[89ab][0-9a-f])*\\.");
  }
  return rules;
}

WindowGuard ContentGuard::window_guard() const {
  return WindowGuard{
      .rules = request_rules(),
      .decide = [guard = *this](const GuardedRequest& request) { return guard.decide(request); }};
}

}  // namespace vandrel
