/*
 * Turns a filesystem path into text for records and display, and into a component list for
 * comparing paths. display_name and same_components both go through path_components, so its
 * dropping of empty and later "." components decides both.
 */
#include "uploader/path_names.h"

#include "util/utf8.h"

namespace vandrel {

std::string path_text(const std::filesystem::path& path) {
  return decode_utf8_lossy(path.native());
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& element : path) {
    const std::string& name = element.native();
    if (name.empty()) continue;
    // A "." is kept only as the first component, so "./a" and "a" differ while "a/./b" and "a/b"
    // match, as do "a/" and "a".
    if (name == "." && !components.empty()) continue;
    components.push_back(name);
  }
  return components;
}

std::string display_name(const std::filesystem::path& path) {
  const auto components = path_components(path);
  if (components.empty()) return "document";
  // The root directory is the only component that can be "/".
  const std::string& last = components.back();
  if (last == "/" || last == "." || last == ".." || !is_valid_utf8(last)) return "document";
  return last;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

}  // namespace vandrel
