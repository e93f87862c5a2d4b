/*
 * Splits an address with libcurl's URL API, a fresh handle per call that its unique_ptr frees.
 * Each part is read separately, and a part curl cannot give becomes an empty string.
 */
#include "main/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vandrel {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(const UrlHandle& url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool UrlParts::same_origin(const UrlParts& other) const {
  return scheme == other.scheme && lower(host) == lower(other.host) && port == other.port;
}

std::optional<UrlParts> url_parts(std::string_view url) {
  // The C string handed to curl would end at a NUL, so such text is refused rather than parsed as
  // its prefix.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string owned(url);
  // Schemes curl does not speak (about:, data:) are still addresses; they have no host.
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlParts{.scheme = lower(part(handle, CURLUPART_SCHEME)),
                  .host = part(handle, CURLUPART_HOST),
                  .port = part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT),
                  .path = part(handle, CURLUPART_PATH)};
}

}  // namespace vandrel
