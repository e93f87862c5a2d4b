#pragma once

// Reads a whole file as bytes.

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace vandrel {

// The file's content, or the failed operation's text ("No such file or directory (os error 2)").
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a file that does not exist is no content rather than an error, so that a
// caller can tell a missing file from one that exists and cannot be read.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace vandrel
