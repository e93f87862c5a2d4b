#pragma once

// What a verified download holds: an installer recognised by its first bytes, perhaps inside a
// ZIP archive, and writing it out where only this user can reach it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vandrel {

enum class InstallerKind {
  kZip,         // "PK" and 3 4, 5 6 or 7 8, or a spanned archive "PK00PK" 3 4
  kExecutable,  // this platform's executable: ELF here
  kPackage,     // a Windows Installer package (the compound-file signature)
};

std::optional<InstallerKind> installer_kind(std::string_view bytes);

struct Installer {
  InstallerKind kind = InstallerKind::kExecutable;  // never kZip
  std::string bytes;
};

// The installer itself: the download, or from a ZIP its first file entry that is an executable
// or a package. Fails for anything else.
Result<Installer> unpack_installer(std::string_view download);

// Writes the installer into a new folder of its own under the temporary folder, both private
// to this user, the file executable. Gives the file's path.
Result<std::filesystem::path> write_installer(const Installer& installer);

}  // namespace vandrel
