/*
 * Assembles the AppContext from the app manifest, package data, permission manifests, the command
 * access table, the embedded icon pixels and the page assets. build_app_context_on_own_thread runs
 * the same assembly through run_on_builder_thread and moves the result back to the caller.
 */
#include "context/app_context.h"

#include "context/builder_thread.h"
#include "context/embedded_data.h"

namespace vandrel {

AppContext build_app_context(const PageAssets& page_assets) {
  AppManifest manifest = make_app_manifest();
  auto assets = std::make_unique<PageAssets>(page_assets);
  AppPackage package = make_app_package();
  std::map<std::string, PermissionManifest> manifests = build_permission_manifests();
  CommandAccessTable table = build_command_access_table();

  // The default window icon is 32 by 32 embedded pixels. The app and tray icons are left unset,
  // and both scope caches start empty.
  AppContext context{
      .manifest = std::move(manifest),
      .package = std::move(package),
      .app_icon = std::nullopt,
      .default_window_icon = IconImage{embedded::default_window_icon_pixels(), 32, 32},
      .tray_icon = std::nullopt,
      .access = AccessRules{.permission_manifests = std::move(manifests),
                            .table = std::move(table),
                            .scope_cache = {},
                            .module_scope_cache = {}},
      .page_assets = std::move(assets),
      .page_scripts = page_scripts(),
  };
  return context;
}

AppContext build_app_context_on_own_thread(const PageAssets& page_assets) {
  std::optional<AppContext> context;
  // The closure writes into this frame's context by reference, so context is read only after
  // run_on_builder_thread has returned.
  run_on_builder_thread([&] { context = build_app_context(page_assets); });
  return std::move(*context);
}

}  // namespace vandrel
