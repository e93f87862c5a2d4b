#include "watcher/file_filter.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vandrel {

namespace {

constexpr std::array<std::string_view, 9> kExtensions = {"pdf",  "png",  "jpg",  "jpeg", "tif",
                                                         "tiff", "webp", "heic", "bmp"};

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    const auto second = static_cast<uint8_t>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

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

}  // namespace

bool is_uploadable(const std::filesystem::path& path) {
  if (!name_passes(path.filename().native())) return false;
  // stat() follows links, so a link is judged by what it points to and a dangling one fails.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return false;
  return info.st_size > 0;
}

}  // namespace vandrel
