#include "platform/linux/content_guard.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace vandrel {

namespace {

// The addresses of a listener on 127.0.0.1 as WebKit writes them in a URL (it makes every other
// spelling of an IP address, such as 127.1 or 2130706433, one of these).
constexpr std::array<std::string_view, 6> kLocalListenerAddresses = {
    "127.0.0.1", "0.0.0.0", "[::1]", "[::]", "[::ffff:7f00:1]", "[::ffff:0:0]",
};
constexpr std::string_view kLocalhost = "localhost";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

// `text` matched literally by a content filter's regular expression.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A path as a pattern that also takes runs of "/", which a server reads as one.
std::string path_pattern(std::string_view path) {
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("/+") : literal_pattern({&c, 1});
  return out;
}

// How the own origin begins every address on it, as WebKit writes one: no default port.
std::string origin_text(const AddressParts& origin) {
  std::string text = origin.scheme + "://" + origin.host;
  if (origin.port != -1) text += ":" + std::to_string(origin.port);
  return text;
}

// Any scheme, and any user name and password, before the host.
constexpr std::string_view kAnyScheme = "^[a-z][a-z0-9+.-]*://([^/@]*@)?";

nlohmann::json rule(std::string filter, const char* action) {
  return {{"trigger", {{"url-filter", std::move(filter)}}}, {"action", {{"type", action}}}};
}

}  // namespace

bool AddressParts::same_origin(const AddressParts& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<AddressParts> address_parts(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  // Normalised as WebKit writes addresses: a web scheme's default port is dropped.
  GUri* uri = g_uri_parse(
      text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
      &error);
  if (uri == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  AddressParts parts;
  parts.scheme = lower(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  if (host != nullptr) {
    // GLib gives an IPv6 address without its brackets.
    const bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
    parts.host = ipv6 ? "[" + lower(host) + "]" : lower(host);
  }
  parts.port = g_uri_get_port(uri);
  parts.path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) parts.query = query;
  g_uri_unref(uri);
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool is_local_listener_host(std::string_view host) {
  const std::string name = lower(host);
  if (std::find(kLocalListenerAddresses.begin(), kLocalListenerAddresses.end(), name) !=
      kLocalListenerAddresses.end())
    return true;
  std::string_view label = name;
  if (label.ends_with('.')) label.remove_suffix(1);
  if (label == kLocalhost) return true;
  return label.size() > kLocalhost.size() && label.ends_with(kLocalhost) &&
         label[label.size() - kLocalhost.size() - 1] == '.';
}

std::string loose_path(std::string_view path) {
  char* decoded = g_uri_unescape_segment(path.data(), path.data() + path.size(), nullptr);
  // An escape that decodes to "\0" leaves nothing to decode; the path as written stands.
  std::string text = lower(decoded != nullptr ? std::string_view(decoded) : path);
  g_free(decoded);
  std::string out;
  for (const char c : text) {
    if (c == '/' && out.ends_with('/')) continue;
    out += c;
  }
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

ContentGuard ContentGuard::for_window(std::string_view window_url, bool shut_out_local_listeners,
                                      std::vector<std::string> program_only_paths) {
  AddressParts origin = address_parts(window_url).value_or(AddressParts{});
  origin.path.clear();
  origin.query.clear();
  return ContentGuard{.own_origin = std::move(origin),
                      .shut_out_local_listeners = shut_out_local_listeners,
                      .program_only_paths = std::move(program_only_paths)};
}

bool ContentGuard::shuts_out(std::string_view url) const {
  if (!shut_out_local_listeners) return false;
  const auto parts = address_parts(url);
  return parts && is_local_listener_host(parts->host) && !parts->same_origin(own_origin);
}

bool ContentGuard::program_only(std::string_view url) const {
  const auto parts = address_parts(url);
  if (!parts || !parts->same_origin(own_origin)) return false;
  const std::string path = loose_path(parts->path);
  return std::any_of(program_only_paths.begin(), program_only_paths.end(),
                     [&](const std::string& only) { return loose_path(only) == path; });
}

std::string ContentGuard::content_rules() const {
  nlohmann::json rules = nlohmann::json::array();
  if (shut_out_local_listeners) {
    for (const std::string_view address : kLocalListenerAddresses)
      rules.push_back(rule(std::string(kAnyScheme) + literal_pattern(address) + "[:/]", "block"));
    rules.push_back(rule(std::string(kAnyScheme) + "([a-z0-9_-]*\\.)*localhost\\.?[:/]", "block"));
  }
  // The own origin stays reachable: this undoes the blocks above for it, and only them.
  const std::string origin = "^" + literal_pattern(origin_text(own_origin));
  rules.push_back(rule(origin + "[/?#]", "ignore-previous-rules"));
  for (const auto& path : program_only_paths) {
    // Only a page's own load reaches the path, and the navigation decision judges that one.
    nlohmann::json block = rule(origin + path_pattern(path), "block");
    block["trigger"]["resource-type"] = {
        "image", "style-sheet", "script", "font",      "raw",   "svg-document", "media",
        "popup", "ping",        "fetch",  "websocket", "other", "csp-report"};
    rules.push_back(std::move(block));
  }
  return rules.dump();
}

bool same_address(std::string_view a, std::string_view b) {
  const auto first = address_parts(a);
  const auto second = address_parts(b);
  return first && second && first->same_origin(*second) && first->path == second->path &&
         first->query == second->query;
}

}  // namespace vandrel
