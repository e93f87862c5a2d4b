#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vandrel {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// `text` parsed with `flags`, or none.
std::optional<UrlHandle> parsed(std::string_view text, unsigned flags) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  return handle;
}

std::optional<std::string> part(const UrlHandle& url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || text == nullptr)
    return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether `text` names its host after exactly "scheme://". curl, like a browser, also reads
// "http:/h" and "http:///h" as http://h/, so that a path appended to "http:" or "http://" would
// turn into a host that nobody wrote.
bool host_follows_two_slashes(std::string_view text, std::string_view scheme) {
  const size_t at = scheme.size() + 3;
  return text.size() > at && lower(std::string(text.substr(0, scheme.size()))) == scheme &&
         text.substr(scheme.size(), 3) == "://" && text[at] != '/';
}

}  // namespace

std::string host_name(std::string_view host) {
  std::string name = lower(std::string(host));
  // A name with final dots is the fully qualified spelling of the same name.
  while (name.ends_with('.')) name.pop_back();
  return name;
}

std::optional<std::string> parse_url(std::string_view text) {
  const auto handle = parsed(text, 0);
  if (!handle) return std::nullopt;
  auto normal = part(*handle, CURLUPART_URL);
  if (!normal) return std::nullopt;
  const auto parts = url_parts(*normal);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() ||
      !host_follows_two_slashes(text, parts->scheme))
    return std::nullopt;
  // Whoever reads the address next (the window, the origin, a second parse) reads this text.
  const auto again = parsed(*normal, 0);
  if (!again || part(*again, CURLUPART_URL) != normal) return std::nullopt;
  return normal;
}

bool UrlParts::same_origin(const UrlParts& other) const {
  return scheme == other.scheme && host_name(host) == host_name(other.host) && port == other.port;
}

std::optional<UrlParts> url_parts(std::string_view url) {
  // Schemes curl does not speak (about:, data:) are still addresses; they have no host.
  const auto handle = parsed(url, CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY);
  if (!handle) return std::nullopt;
  return UrlParts{.scheme = lower(part(*handle, CURLUPART_SCHEME).value_or("")),
                  .host = part(*handle, CURLUPART_HOST).value_or(""),
                  .port = part(*handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(""),
                  .path = part(*handle, CURLUPART_PATH).value_or(""),
                  .query = part(*handle, CURLUPART_QUERY).value_or("")};
}

}  // namespace vandrel
