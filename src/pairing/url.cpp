/*
 * Normalizes an absolute address with libcurl's URL API: the text is parsed into a handle and read
 * back whole, and any failure gives none.
 */
#include "pairing/url.h"

#include <curl/curl.h>

#include <memory>

namespace vandrel {

std::optional<std::string> parse_url(std::string_view text) {
  // curl reads a C string, which a NUL would cut short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* normal = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &normal, 0) != CURLUE_OK) return std::nullopt;
  std::string result(normal);
  curl_free(normal);
  return result;
}

}  // namespace vandrel
