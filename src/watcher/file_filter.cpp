#include "watcher/file_filter.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "util/utf8.h"

namespace vandrel {

namespace {

constexpr std::array<std::string_view, 9> kExtensions = {"pdf",  "png",  "jpg",  "jpeg", "tif",
                                                         "tiff", "webp", "heic", "bmp"};

// Lower-cases ASCII letters only. That equals full Unicode lower-casing for this test: the one
// non-ASCII character that lower-cases to an ASCII letter is the Kelvin sign (to "k"), and no
// accepted extension holds a "k".
bool is_accepted_extension(std::string_view extension) {
  if (extension.size() > 4) return false;
  std::array<char, 4> lower{};
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower.data(), extension.size());
  for (std::string_view accepted : kExtensions)
    if (folded == accepted) return true;
  return false;
}

bool name_passes(std::string_view name) {
  if (name.empty() || name == "..") return false;
  if (!is_valid_utf8(name)) return false;
  if (name.front() == '.' || name.front() == '~') return false;
  if (name.ends_with(".tmp")) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return is_accepted_extension(name.substr(dot + 1));
}

bool is_non_empty_file(const struct stat& info) {
  return !S_ISDIR(info.st_mode) && info.st_size > 0;
}

}  // namespace

// Both metadata queries follow links, so a link is judged by what it points to and a dangling one
// fails.
bool is_uploadable(const std::filesystem::path& path) {
  if (!name_passes(path.filename().native())) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && is_non_empty_file(info);
}

bool is_uploadable_at(int folder_fd, const char* name) {
  if (!name_passes(name)) return false;
  struct stat info;
  return ::fstatat(folder_fd, name, &info, 0) == 0 && is_non_empty_file(info);
}

}  // namespace vandrel
