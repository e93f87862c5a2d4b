#pragma once

// Dropped files arrive as a text/uri-list: one URI a line, "#" lines are comments.

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// The local paths of the list's file: URIs, in order; other URIs and lines are left out.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace vandrel
