#pragma once

// Semantic Versioning 2.0.0 versions: major.minor.patch, an optional pre-release after "-" and
// optional build metadata after "+".

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  bool operator==(const SemanticVersion&) const = default;
};

// Reads `text` strictly: no leading zeros in numbers, no empty identifiers, nothing around it.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vandrel
