#pragma once

// The permission vocabulary from which the access table was resolved: one manifest for the
// shell's core, one per core module ("core:" + module) and one per service the program uses.
// The core's default set names the nine module default sets; a module's default set allows each
// of its default commands ("allow-" + the command with "-" for "_"). The services' manifests
// grant nothing to any window, so they carry no permissions here.

#include <map>
#include <string>
#include <vector>

namespace vandrel {

struct PermissionManifest {
  std::vector<std::string> default_set;
};

// The 16 manifests, keyed in ascending order.
std::map<std::string, PermissionManifest> build_permission_manifests();

// "allow-" + `command` with every "_" turned into "-".
std::string allow_permission(std::string_view command);

}  // namespace vandrel
