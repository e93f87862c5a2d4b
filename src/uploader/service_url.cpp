/*
 * Builds service addresses by joining a base, stripped of its trailing slashes, to a path.
 * Document ids are percent-encoded so that each stays a single segment.
 */
#include "uploader/service_url.h"

namespace vandrel {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string service_url(std::string_view api_base, std::string_view path) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string url(api_base);
  url += path;
  return url;
}

std::string document_url(std::string_view api_base, std::string_view document_id) {
  return service_url(api_base, "/api/v1/documents/" + path_segment(document_id));
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Only exactly "." or ".." is encoded whole: "." becomes "%2E" and ".." becomes "%2E%2E", while
  // "a.b" keeps its dot.
  const bool dots_only = text == "." || text == "..";
  std::string segment;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !dots_only) {
      segment.push_back(ch);
    } else {
      segment.push_back('%');
      segment.push_back(kHex[c >> 4]);
      segment.push_back(kHex[c & 0x0F]);
    }
  }
  return segment;
}

}  // namespace vandrel
