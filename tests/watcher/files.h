#pragma once

// Small helpers for building file trees and reading the upload queue in tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/upload_queue.h"
#include "runtime/channel.h"

namespace vandrel::test {

// Writes `content` to `path`, making the folders above it.
inline void write_file(const std::filesystem::path& path, const std::string& content = "%PDF-1.7") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Everything buffered in the queue now, in order.
inline std::vector<std::filesystem::path> drain(UploadReceiver& rx) {
  std::vector<std::filesystem::path> paths;
  while (auto path = rx.try_recv()) paths.push_back(std::move(*path));
  return paths;
}

}  // namespace vandrel::test
