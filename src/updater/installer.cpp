#include "updater/installer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "util/os_error.h"

namespace vandrel {

namespace {

constexpr std::string_view kExecutableMagic =
    "\x7F"
    "ELF";
constexpr std::string_view kPackageMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ArchiveFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  ArchiveFile file(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!file) return make_error(zip_strerror(archive));
  std::string bytes(size, '\0');
  zip_uint64_t filled = 0;
  while (filled < size) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, size - filled);
    if (got <= 0) return make_error("the archive entry is damaged");
    filled += static_cast<zip_uint64_t>(got);
  }
  return bytes;
}

Result<Installer> from_zip(std::string_view download) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(download.data(), download.size(), 0, &error);
  if (source == nullptr) return make_error(zip_error_strerror(&error));
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error), &zip_discard);
  if (!archive) {
    zip_source_free(source);
    return make_error(zip_error_strerror(&error));
  }
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) continue;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_NAME) == 0) continue;
    if (std::string_view(stat.name).ends_with('/')) continue;  // a folder
    auto bytes = read_entry(archive.get(), index, stat.size);
    if (!bytes) return make_error(bytes.error());
    const auto kind = installer_kind(*bytes);
    if (kind && *kind != InstallerKind::kZip) return Installer{.kind = *kind, .bytes = *bytes};
  }
  return make_error("the archive holds no installer");
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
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

Result<Installer> unpack_installer(std::string_view download) {
  const auto kind = installer_kind(download);
  if (!kind) return make_error("the download is no installer of a known kind");
  if (*kind == InstallerKind::kZip) return from_zip(download);
  return Installer{.kind = *kind, .bytes = std::string(download)};
}

Result<std::filesystem::path> write_installer(const Installer& installer) {
  std::error_code ec;
  const auto temporary = std::filesystem::temp_directory_path(ec);
  if (ec) return os_error(ec);
  std::string folder = (temporary / "vandrel-update-XXXXXX").string();
  // mkdtemp makes the folder readable by this user alone.
  if (::mkdtemp(folder.data()) == nullptr) return os_error(errno);
  const std::filesystem::path path =
      std::filesystem::path(folder) / (installer.kind == InstallerKind::kPackage
                                           ? "vandrel-desktop-installer.msi"
                                           : "vandrel-desktop-installer");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return os_error(errno);
  Status written = write_all(fd, installer.bytes);
  if (written && ::fsync(fd) != 0) written = os_error(errno);
  if (::close(fd) != 0 && written) written = os_error(errno);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return make_error(written.error());
  }
  return path;
}

}  // namespace vandrel
