/*
 * Copies a file's stat fields into a FileIdentity and compares them field by field, so that two
 * looks at a file tell whether it changed without reading it.
 */
#include "util/file_identity.h"

namespace vandrel {

bool FileIdentity::operator==(const FileIdentity& other) const {
  // The modification time is compared down to the nanosecond, and a change in any other field,
  // such as links or mode, also makes the identities differ.
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         mode == other.mode && owner == other.owner && links == other.links;
}

FileIdentity file_identity(const struct stat& status) {
  return FileIdentity{.device = status.st_dev,
                      .inode = status.st_ino,
                      .size = status.st_size,
                      .modified = status.st_mtim,
                      .mode = status.st_mode,
                      .owner = status.st_uid,
                      .links = status.st_nlink};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  // Any stat failure, a missing file or denied access alike, gives nullopt.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return file_identity(status);
}

}  // namespace vandrel
