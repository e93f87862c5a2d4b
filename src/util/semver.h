#pragma once

// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+") and their precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // Dot-separated identifiers; empty for a release.
  std::vector<std::string> pre_release;
  std::string build;

  bool operator==(const SemVer&) const = default;
};

// Strict: numbers without leading zeros, identifiers of [0-9A-Za-z-], none empty, numeric
// pre-release identifiers without leading zeros. None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive. Build metadata does not count, and a pre-release
// ranks below its release.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vandrel
