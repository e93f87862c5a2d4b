#pragma once

// Everything the build fixes that the shell needs before it opens its first window, assembled
// once per launch by build_app_context and then owned by the shell, unchanged, until the process
// ends. The program's own code uses it only through the shell: the tray takes the default window
// icon, the update check reads the manifest's updater settings and the package's version.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/app_manifest.h"
#include "context/command_access.h"
#include "context/page_assets.h"
#include "context/page_scripts.h"
#include "context/permission_manifests.h"

namespace vandrel {

// An RGBA image that refers to constant data: rows top to bottom, 4 bytes a pixel, straight alpha.
struct IconImage {
  std::span<const unsigned char> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The rules the shell keeps, behind its own lock, to admit page calls: the permission vocabulary
// they were resolved from, the resolved table (for admit_page_call) and the scope caches.
struct AccessRules {
  std::map<std::string, PermissionManifest> permission_manifests;
  CommandAccessTable table;
  std::map<std::uint64_t, ScopeValues> scope_cache;
  ScopeValues module_scope_cache;
};

struct AppContext {
  AppManifest manifest;
  AppPackage package;
  std::optional<std::vector<unsigned char>> app_icon;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> tray_icon;
  AccessRules access;
  std::unique_ptr<PageAssets> page_assets;
  std::optional<PageScripts> page_scripts;
};

// Builds the context around a copy of `page_assets`. Every failure is fatal (FatalError).
AppContext build_app_context(const PageAssets& page_assets);

// Start-up's way to build it: on the builder thread (context/builder_thread.h), waiting for it.
AppContext build_app_context_on_own_thread(const PageAssets& page_assets);

}  // namespace vandrel
