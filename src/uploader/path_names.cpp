#include "uploader/path_names.h"

#include <cstdint>
#include <string_view>

#include "util/utf8.h"

namespace vandrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; `valid_prefix`
// then tells how many bytes make up its maximal subpart (at least 1).
size_t sequence_length(std::string_view bytes, size_t at, size_t& valid_prefix) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  valid_prefix = 1;
  if (lead < 0x80) return 1;

  size_t length;
  uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }

  for (size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return 0;
    const uint8_t low = i == 1 ? second_low : 0x80;
    const uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte(at + i) < low || byte(at + i) > high) return 0;
    valid_prefix = i + 1;
  }
  return length;
}

// `bytes` as UTF-8, each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    size_t prefix;
    if (const size_t length = sequence_length(bytes, at, prefix)) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(kReplacement);
      at += prefix;
    }
  }
  return text;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& element : path) {
    const std::string& name = element.native();
    if (name.empty()) continue;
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
