/*
 * Builds the permission vocabulary from the same core module tables the access table is built
 * from. Each module's default set names one allow- permission per default command. The core's set
 * names each module's default set.
 */
#include "context/permission_manifests.h"

#include <algorithm>

#include "context/core_modules.h"

namespace vandrel {

std::string allow_permission(std::string_view command) {
  std::string name = "allow-";
  name.append(command);
  // Replacement starts after the 6-character prefix, so "is_absolute" becomes "allow-is-absolute".
  std::replace(name.begin() + 6, name.end(), '_', '-');
  return name;
}

std::map<std::string, PermissionManifest> build_permission_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  PermissionManifest core;
  for (const CoreModule& module : core_modules()) {
    std::string key = "core:" + std::string(module.name);
    // For example "core:path:default".
    core.default_set.push_back(key + ":default");
    PermissionManifest manifest;
    for (std::string_view command : module.default_commands) {
      manifest.default_set.push_back(allow_permission(command));
    }
    manifests.emplace(std::move(key), std::move(manifest));
  }
  // The core manifest is inserted after the loop because its default set is filled during it.
  manifests.emplace("core", std::move(core));
  for (const char* service :
       {"autostart", "dialog", "global-shortcut", "notification", "opener", "updater"}) {
    // The services' manifests are empty. Their keys differ from every "core..." key, so each
    // emplace inserts.
    manifests.emplace(service, PermissionManifest{});
  }
  return manifests;
}

}  // namespace vandrel
