#pragma once

// The address of one document on the web service.

#include <string>
#include <string_view>

namespace vandrel {

// The document's address; the id forms exactly one path segment of it.
std::string document_url(std::string_view api_base, std::string_view document_id);

// `text` percent-encoded as one path segment: unreserved characters stay, every other byte
// becomes %XX, and a segment of only dots is encoded whole so that it cannot climb the path.
std::string path_segment(std::string_view text);

}  // namespace vandrel
