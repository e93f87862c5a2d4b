#include "guard/content_guard.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "config/service_address.h"

namespace vandrel {

namespace {

// A server that decodes a path more than this many times over is not one we know of.
constexpr int kDecodeRounds = 4;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string hex_of(unsigned char c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return {kDigits[c >> 4], kDigits[c & 0xf]};
}

// One round of decoding: every "%" followed by two hex digits; a stray "%" stays as written.
std::string decode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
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

std::string loose_path(std::string_view path) {
  std::string text(path);
  for (int round = 0; round < kDecodeRounds; ++round) {
    std::string decoded = decode_escapes(text);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    c = c == '\\' ? '/' : lower_ascii(c);
    if (c == '/' && out.ends_with('/')) continue;
    out += c;
  }
  return out;
}

bool same_address(std::string_view a, std::string_view b) {
  const auto first = read_address(a);
  const auto second = read_address(b);
  if (!first || !second || !first->parts || !second->parts) return false;
  const UrlParts& x = *first->parts;
  const UrlParts& y = *second->parts;
  return x.same_origin(y) && x.path == y.path && x.query == y.query;
}

ContentGuard::ContentGuard(UrlParts own_origin, std::string login_path)
    : own_origin_(std::move(own_origin)), login_prefix_(loose_path(login_path)) {}

std::optional<ContentGuard> ContentGuard::for_main_window(std::string_view window_url) {
  const auto window = read_with_host(window_url);
  const auto login = url_parts(service_url(window_url, kLoginPagePath));
  if (!window || !login) return std::nullopt;
  UrlParts origin = *window->parts;
  origin.path.clear();
  origin.query.clear();
  return ContentGuard(std::move(origin), login->path);
}

bool ContentGuard::shuts_out(const UrlParts& address) const {
  return is_local_listener_host(address.host) && !address.same_origin(own_origin_);
}

bool ContentGuard::program_only(const UrlParts& address) const {
  return address.same_origin(own_origin_) && loose_path(address.path).starts_with(login_prefix_);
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
                       literal_pattern(own_origin_.host);
  if (const std::string port = written_port(own_origin_); !port.empty()) origin += ":" + port;
  rules.shut_out_exceptions.push_back(origin + "[/?#]");

  // The sign-in page's path in every spelling whose loose reading begins with it: written out,
  // or written out up to an escape that may decode to what comes next (the next character, an
  // escaped "%", or a "/" that a run of them takes in).
  const std::string& login = login_prefix_;
  rules.program_only.push_back(origin + path_pattern(login));
  for (size_t k = 1; k < login.size(); ++k) {
    const std::string head = origin + path_pattern(login.substr(0, k));
    const char next = login[k];
    // A byte written only escaped is in the pattern of the whole path already.
    std::vector<std::string> escapes = {"25"};
    if (!escaped_in_addresses(next)) escapes.push_back(hex_of(static_cast<unsigned char>(next)));
    if (next >= 'a' && next <= 'z')
      escapes.push_back(hex_of(static_cast<unsigned char>(next - 'a' + 'A')));
    if (next == '/' || login[k - 1] == '/') {
      escapes.push_back("2f");
      escapes.push_back("5c");
    }
    std::sort(escapes.begin(), escapes.end());
    escapes.erase(std::unique(escapes.begin(), escapes.end()), escapes.end());
    for (const auto& escape : escapes) rules.program_only.push_back(head + "%" + escape);
  }
  return rules;
}

WindowGuard ContentGuard::window_guard() const {
  return WindowGuard{
      .rules = request_rules(),
      .decide = [guard = *this](const GuardedRequest& request) { return guard.decide(request); }};
}

}  // namespace vandrel
