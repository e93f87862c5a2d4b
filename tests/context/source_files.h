/*
 * Locates repository files under the source root the build passes as VANDREL_SOURCE_DIR, and reads
 * them whole as raw bytes.
 */
#pragma once

// Files of the repository, read whole.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vandrel::test {

inline std::filesystem::path source_path(const std::string& relative) {
  return std::filesystem::path(VANDREL_SOURCE_DIR) / relative;
}

// A file that cannot be opened reads as empty.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vandrel::test
