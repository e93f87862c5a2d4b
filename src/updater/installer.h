#pragma once

// What a verified download holds: an installer recognised by its first bytes, perhaps inside a
// ZIP archive, written out where only this user can reach it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace vandrel {

enum class InstallerKind {
  kZip,         // "PK" and 3 4, 5 6 or 7 8, or a spanned archive "PK00PK" 3 4
  kExecutable,  // this platform's executable: ELF here
  kPackage,     // a Windows Installer package (the compound-file signature)
};

std::optional<InstallerKind> installer_kind(std::string_view bytes);

// Writes the installer that `download` holds into a new folder of its own under the temporary
// folder, both private to this user, the file executable, and gives the file's path. The
// installer is the download itself, or from a ZIP archive its first file entry that is an
// executable or a package, copied in chunks straight into the file. An entry whose declared size
// passes `max_bytes` fails the whole before any of it is read, and so does one whose content is
// longer or shorter than it declares. Fails for anything else, and then leaves no folder behind.
Result<std::filesystem::path> write_installer(std::string_view download, uint64_t max_bytes);

}  // namespace vandrel
