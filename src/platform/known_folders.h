#pragma once

// The per-user folders the program keeps its files in. Each is absent when the system has none.

#include <filesystem>
#include <optional>

namespace vandrel {

struct KnownFolders {
  std::optional<std::filesystem::path> roaming_data;  // settings, upload records, captures
  std::optional<std::filesystem::path> local_data;    // the activity log
  std::optional<std::filesystem::path> desktop;       // the default inbox folder
};

}  // namespace vandrel
