#pragma once

// Saves of one file that replace its whole content atomically, as replace_file_atomically does,
// at a cost that follows what changed rather than the file's size.
//
// A spare copy beside the file (".NAME.spare", mode 0600) holds an earlier content of this
// saver's own. A save writes into the spare only the bytes from the first one that differs,
// marks it (below), flushes it to disk, exchanges it with the file in one rename and flushes the
// folder: a reader that opens the file, and the disk after a crash at any point, holds the old
// content or the new one, never a mix. The file before becomes the spare. A reader that keeps
// the file open across the next two saves may see the second of them written into it.
//
// The spare is written into only while it is exactly as this saver left it (inode, size, mark,
// a single link, so never a copy that a backup has linked); any other spare is replaced by a new
// one written whole. Where the file system cannot exchange two names, each save writes a new
// spare whole and renames it over the file.
//
// The mark: the new content's modification time is set to just before the time its write gave
// it, the file system's clock then. Every later write gives the file a time of that clock again,
// never this one, so while the file still carries it nothing has written to it since.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/file_identity.h"
#include "util/result.h"

namespace vandrel {

class SpareFileSaver {
 public:
  explicit SpareFileSaver(std::filesystem::path path);

  // Replaces the file's content with `content`, whose first `same_as_before` bytes are those of
  // this saver's previous save (0 when that is not known). The folder must exist. On failure the
  // file is left as it was. Gives the file's identity just after the save when it carries the
  // mark; none when no spare could be made there and the save went the plain way
  // (replace_file_atomically).
  Result<std::optional<FileIdentity>> save(std::string_view content, size_t same_as_before);

  const std::filesystem::path& spare_path() const { return spare_path_; }

 private:
  // The spare, open for writing, and how many of its first bytes need no writing; -1 on failure.
  int open_spare(size_t same_as_before, size_t& unchanged);

  const std::filesystem::path path_;
  const std::filesystem::path spare_path_;
  // The file as the last save left it, and the size of that content.
  std::optional<FileIdentity> saved_;
  size_t saved_size_ = 0;
  // The spare as the last save left it, and how many of its first bytes are the last content's.
  std::optional<FileIdentity> spare_;
  size_t spare_same_ = 0;
};

}  // namespace vandrel
