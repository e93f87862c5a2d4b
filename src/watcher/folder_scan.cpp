#include "watcher/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "watcher/file_filter.h"

namespace vandrel {

namespace {

// A listing that keeps failing at one place cannot move on; this many failures in a row end it.
constexpr int kListingErrorsInARow = 8;
// Room for the entries of one read of a listing; a folder's listing takes as many reads as it
// needs.
constexpr size_t kListingBuffer = 16 * 1024;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The walk reads listings straight into one buffer per level, works on open folders and keeps
// one growing path text, so an entry costs no allocation, no path object and no lookup from the
// root; only the queued paths are made whole.
class Scan {
 public:
  Scan(const std::filesystem::path& folder, const UploadSender& upload_tx)
      : upload_tx_(upload_tx), path_(folder.native()) {}

  // Lists the open folder `fd` (taken over) at `depth`, whose path `path_` holds.
  void list(int fd, unsigned depth) {
    std::vector<char>& buffer = buffers_[depth];
    buffer.resize(kListingBuffer);
    const size_t folder_length = path_.size();
    const bool needs_separator = folder_length == 0 || path_.back() != '/';
    for (int errors = 0; errors < kListingErrorsInARow;) {
      const ssize_t length = ::getdents64(fd, buffer.data(), buffer.size());
      if (length == 0) break;
      if (length < 0) {
        // The entries the listing reports as errors are skipped; the read after goes on.
        if (errno != EINTR) ++errors;
        continue;
      }
      errors = 0;
      for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_dot_or_dot_dot(name)) continue;
        path_.resize(folder_length);
        if (needs_separator) path_ += '/';
        path_ += name;
        handle(fd, name, entry->d_type, depth);
      }
    }
    path_.resize(folder_length);
    ::close(fd);
  }

 private:
  void handle(int folder_fd, const char* name, unsigned char type, unsigned depth) {
    // The listing's type spares a metadata query for plain files and folders; links and
    // unknown types are looked up with links followed, so a link to a folder is walked.
    bool is_folder = type == DT_DIR;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat info;
      is_folder = ::fstatat(folder_fd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    if (is_folder) {
      if (depth < kMaxScanDepth) {
        const int sub = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) list(sub, depth + 1);
      }
      return;
    }
    if (is_uploadable_at(folder_fd, name)) (void)upload_tx_.send(std::filesystem::path(path_));
  }

  const UploadSender& upload_tx_;
  std::string path_;
  std::array<std::vector<char>, kMaxScanDepth + 1> buffers_;
};

}  // namespace

void scan_folder(const std::filesystem::path& folder, const UploadSender& upload_tx,
                 unsigned depth) {
  if (depth > kMaxScanDepth) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Scan(folder, upload_tx).list(fd, depth);
}

}  // namespace vandrel
