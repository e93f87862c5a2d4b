#pragma once

// Reads a whole file as bytes.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace vandrel {

// The file's content, or the failed operation's text ("No such file or directory (os error 2)").
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vandrel
