#include "watcher/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "watcher/file_filter.h"

namespace vandrel {

namespace {

// A listing that keeps failing at one place cannot move on; this many failures in a row end it.
constexpr int kListingErrorsInARow = 8;

// The next entry of `listing`, passing over the entries it reports as errors; null at its end.
const dirent* next_entry(DIR* listing) {
  for (int errors = 0; errors < kListingErrorsInARow; ++errors) {
    errno = 0;
    if (const dirent* entry = ::readdir(listing)) return entry;
    if (errno == 0) return nullptr;
  }
  return nullptr;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The walk works on open folders and one growing path text, so an entry costs no path object and
// no lookup from the root; only the queued paths are made whole.
class Scan {
 public:
  Scan(const std::filesystem::path& folder, const Sender<std::filesystem::path>& upload_tx)
      : upload_tx_(upload_tx), path_(folder.native()) {}

  // Lists the open folder `fd` (taken over) at `depth`, whose path `path_` holds.
  void list(int fd, unsigned depth) {
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return;
    }
    const int folder_fd = ::dirfd(listing);
    const size_t folder_length = path_.size();
    const bool needs_separator = folder_length == 0 || path_.back() != '/';
    while (const dirent* entry = next_entry(listing)) {
      const char* name = entry->d_name;
      if (is_dot_or_dot_dot(name)) continue;
      path_.resize(folder_length);
      if (needs_separator) path_ += '/';
      path_ += name;
      // The listing's type spares a metadata query for plain files and folders; links and
      // unknown types are looked up with links followed, so a link to a folder is walked.
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        struct stat info;
        is_folder = ::fstatat(folder_fd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
      }
      if (is_folder) {
        if (depth < kMaxScanDepth) {
          const int sub = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (sub >= 0) list(sub, depth + 1);
        }
        continue;
      }
      if (is_uploadable_at(folder_fd, name)) (void)upload_tx_.send(std::filesystem::path(path_));
    }
    path_.resize(folder_length);
    ::closedir(listing);
  }

 private:
  const Sender<std::filesystem::path>& upload_tx_;
  std::string path_;
};

}  // namespace

void scan_folder(const std::filesystem::path& folder,
                 const Sender<std::filesystem::path>& upload_tx, unsigned depth) {
  if (depth > kMaxScanDepth) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Scan(folder, upload_tx).list(fd, depth);
}

}  // namespace vandrel
