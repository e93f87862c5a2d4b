#pragma once

// How a queued path is named: as text in the records and the log, as a display name for the user
// and the service, and as a list of components when two paths are compared.

#include <filesystem>
#include <string>
#include <vector>

namespace vandrel {

// The whole path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The last component as text; "document" when there is none (a root, "..", ".") or it is not
// valid UTF-8.
std::string display_name(const std::filesystem::path& path);

// The path's components: empty components (doubled or trailing separators) and "." after the
// first component do not count.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether two paths have the same components.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vandrel
