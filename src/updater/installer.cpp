/*
 * Turns a verified download into an installer file on disk. write_installer picks the kind by the
 * first bytes; a bare executable or package is written whole, while a ZIP goes to from_zip, which
 * sniffs each entry's first chunk and copies the first installer through copy_entry. InstallerFile
 * owns the new folder and descriptor until finish succeeds; before that its destructor closes the
 * descriptor and removes the folder, which is how every failure leaves nothing behind.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/os_error.h"
#include "util/write_all.h"

namespace vandrel {

namespace {

constexpr std::string_view kExecutableMagic =
    "\x7F"
    "ELF";
constexpr std::string_view kPackageMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Archive entries are copied through a buffer of this size.
constexpr size_t kChunkSize = 64 * 1024;

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ArchiveFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

Status write_bytes(int fd, std::string_view bytes) {
  if (const int error = write_all(fd, bytes)) return os_error(error);
  return {};
}

// The installer's file, new and open for writing, alone in a new private folder.
class InstallerFile {
 public:
  static Result<InstallerFile> create(InstallerKind kind) {
    std::error_code ec;
    const auto temporary = std::filesystem::temp_directory_path(ec);
    if (ec) return os_error(ec);
    // mkdtemp replaces the six X's with a name that did not exist, so two updates never share a
    // folder.
    std::string folder = (temporary / "vandrel-update-XXXXXX").string();
    // mkdtemp makes the folder readable by this user alone.
    if (::mkdtemp(folder.data()) == nullptr) return os_error(errno);
    InstallerFile file(folder, kind == InstallerKind::kPackage ? "vandrel-desktop-installer.msi"
                                                               : "vandrel-desktop-installer");
    // O_EXCL fails rather than open a file already there; mode 0700 makes it executable by its
    // owner alone; O_CLOEXEC keeps the descriptor out of any process this one starts.
    file.fd_ = ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    // Returning here destroys `file`, whose destructor removes the folder mkdtemp just made.
    if (file.fd_ < 0) return os_error(errno);
    return file;
  }
  // The descriptor is exchanged to -1 so that only the new object ever closes it.
  InstallerFile(InstallerFile&& other) noexcept
      : folder_(std::move(other.folder_)),
        path_(std::move(other.path_)),
        fd_(std::exchange(other.fd_, -1)),
        kept_(other.kept_) {}
  InstallerFile& operator=(InstallerFile&&) = delete;
  // Runs on every path that did not reach a successful finish; removal errors are ignored.
  ~InstallerFile() {
    if (fd_ >= 0) ::close(fd_);
    if (kept_ || folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  int fd() const { return fd_; }

  // Flushes and closes the file after `written`; the folder stays only when all went well.
  Result<std::filesystem::path> finish(Status written) {
    // fsync runs only after a good write, while the close always runs; an fsync or close error
    // replaces the result only when nothing failed earlier, so the first error is the one
    // reported.
    if (written && ::fsync(fd_) != 0) written = os_error(errno);
    if (::close(std::exchange(fd_, -1)) != 0 && written) written = os_error(errno);
    if (!written) return make_error(written.error());
    kept_ = true;
    return path_;
  }

 private:
  InstallerFile(const std::string& folder, const char* name)
      : folder_(folder), path_(folder_ / name) {}
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Reads up to `size` bytes of `entry` into `buffer`: fewer only where the entry ends. -1 when
// it is damaged.
zip_int64_t read_up_to(zip_file_t* entry, char* buffer, zip_uint64_t size) {
  // zip_fread may return fewer bytes than asked, so it is called until the buffer is full or it
  // returns 0 at the entry's end.
  zip_uint64_t filled = 0;
  while (filled < size) {
    const zip_int64_t got = zip_fread(entry, buffer + filled, size - filled);
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<zip_uint64_t>(got);
  }
  return static_cast<zip_int64_t>(filled);
}

// Writes the entry of `size` bytes, whose first `head` bytes are in `buffer`, to `fd` and reads
// on in chunks, counting against `size`.
Status copy_entry(zip_file_t* entry, zip_uint64_t size, std::vector<char>& buffer,
                  zip_uint64_t head, int fd) {
  Status written = write_bytes(fd, std::string_view(buffer.data(), head));
  // With a 64 KiB buffer and a 150 KiB entry: the head is 64 KiB, then chunks of 64 and 22 KiB; a
  // chunk that comes back short means the entry ended before its declared size.
  for (zip_uint64_t done = head; written && done < size;) {
    const zip_uint64_t wanted = std::min<zip_uint64_t>(buffer.size(), size - done);
    const zip_int64_t got = read_up_to(entry, buffer.data(), wanted);
    if (got < 0 || static_cast<zip_uint64_t>(got) != wanted) {
      return make_error("the archive entry is damaged or shorter than it declares");
    }
    written = write_bytes(fd, std::string_view(buffer.data(), wanted));
    done += wanted;
  }
  if (!written) return written;
  // Where the entry ends, libzip checks its CRC.
  char extra;
  // One more read must return 0: a byte more means the entry is longer than declared, a negative
  // result a failed check or damage.
  if (zip_fread(entry, &extra, 1) != 0) {
    return make_error("the archive entry is damaged or longer than it declares");
  }
  return {};
}

Result<std::filesystem::path> from_zip(std::string_view download, uint64_t max_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 the source reads `download` in place and does not free it, so those bytes must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(download.data(), download.size(), 0, &error);
  if (source == nullptr) return make_error(zip_error_strerror(&error));
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!archive) {
    // libzip takes the source over only when the open succeeds, so after a failure it is freed
    // here by hand.
    zip_source_free(source);
    return make_error(zip_error_strerror(&error));
  }
  std::vector<char> buffer(kChunkSize);
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) continue;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_NAME) == 0) continue;
    if (std::string_view(stat.name).ends_with('/')) continue;  // a folder
    if (stat.size > max_bytes) {
      return make_error("an archive entry passes " + std::to_string(max_bytes) + " bytes");
    }
    ArchiveFile entry(zip_fopen_index(archive.get(), index, 0), &zip_fclose);
    if (!entry) return make_error(zip_strerror(archive.get()));
    const zip_int64_t head =
        read_up_to(entry.get(), buffer.data(), std::min<zip_uint64_t>(buffer.size(), stat.size));
    if (head < 0) return make_error("the archive entry is damaged");
    const auto kind = installer_kind(std::string_view(buffer.data(), static_cast<size_t>(head)));
    // A nested archive or unknown content is passed over; the first executable or package ends the
    // search, and later entries are never looked at.
    if (!kind || *kind == InstallerKind::kZip) continue;
    auto file = InstallerFile::create(*kind);
    if (!file) return make_error(file.error());
    return file->finish(
        copy_entry(entry.get(), stat.size, buffer, static_cast<zip_uint64_t>(head), file->fd()));
  }
  return make_error("the archive holds no installer");
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view bytes) {
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06") ||
      bytes.starts_with("PK\x07\x08") || bytes.starts_with("PK00PK\x03\x04")) {
    return InstallerKind::kZip;
  }
  if (bytes.starts_with(kExecutableMagic)) return InstallerKind::kExecutable;
  if (bytes.starts_with(kPackageMagic)) return InstallerKind::kPackage;
  return std::nullopt;
}

Result<std::filesystem::path> write_installer(std::string_view download, uint64_t max_bytes) {
  const auto kind = installer_kind(download);
  if (!kind) return make_error("the download is no installer of a known kind");
  if (*kind == InstallerKind::kZip) return from_zip(download, max_bytes);
  auto file = InstallerFile::create(*kind);
  if (!file) return make_error(file.error());
  // max_bytes bounds only ZIP entries; a bare installer is written as it came.
  return file->finish(write_bytes(file->fd(), download));
}

}  // namespace vandrel
