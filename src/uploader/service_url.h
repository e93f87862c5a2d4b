#pragma once

// Addresses on the web service.

#include <string>
#include <string_view>

namespace vandrel {

// `api_base` without its trailing "/" characters, followed by `path` (which begins with "/").
std::string service_url(std::string_view api_base, std::string_view path);

// The address of one document; the id forms exactly one path segment of it.
std::string document_url(std::string_view api_base, std::string_view document_id);

// `text` percent-encoded as one path segment: unreserved characters stay, every other byte
// becomes %XX, and a segment of only dots is encoded whole so that it cannot climb the path.
std::string path_segment(std::string_view text);

}  // namespace vandrel
