#pragma once

// The content digest that identifies a document in the upload records.

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace vandrel {

struct FileDigest {
  std::string sha256;       // 64 lower-case hexadecimal digits
  uint64_t byte_count = 0;  // bytes read, the length declared to the service
};

// Reads the whole file through one 65,536-byte buffer into SHA-256. Fails when the file cannot
// be opened or a read fails.
Result<FileDigest> hash_file(const std::filesystem::path& path);

}  // namespace vandrel
