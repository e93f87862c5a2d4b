#pragma once

// What tells one state of a file from another without reading it.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace vandrel {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  mode_t mode = 0;
  uid_t owner = 0;
  nlink_t links = 0;

  bool operator==(const FileIdentity& other) const;
};

FileIdentity file_identity(const struct stat& status);
// None when the file cannot be looked at (a missing one included).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace vandrel
