/*
 * Fills the manifest and the package record from the identity and update-source constants. Only
 * the fields assigned here are set and every other keeps its type's default. The updater's
 * settings are the one plugin entry.
 */
#include "context/app_manifest.h"

#include "app/identity.h"
#include "context/update_source.h"
#include "util/fatal.h"

namespace vandrel {

AppManifest make_app_manifest() {
  AppManifest manifest;
  manifest.product_name = kProductName;
  manifest.version = kVersion;
  manifest.identifier = kBundleIdentifier;

  manifest.app.declared_windows = {};
  manifest.app.declares_tray_icon = false;
  // A default-constructed SecuritySettings: no policy texts, no frozen prototype, no asset
  // protocol and no extra capabilities.
  manifest.app.security = SecuritySettings{};
  manifest.app.global_script_interface = true;

  manifest.build.page_folder = "../src";

  // Five paths, reserved up front; their order here is the order the bundle lists them in.
  manifest.bundle.icons.reserve(5);
  for (const char* icon : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"}) {
    manifest.bundle.icons.emplace_back(icon);
  }
  manifest.bundle.active = true;

  // Builds {"endpoints": [one address], "pubkey": key}; the plugin map is new, so the emplace
  // below always inserts.
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({build::kUpdateEndpoint});
  updater["pubkey"] = build::kUpdatePublicKey;
  manifest.plugins.emplace("updater", std::move(updater));
  return manifest;
}

AppPackage make_app_package() {
  // The built-in version is parsed at run time, so a version text that does not parse is only
  // reported here, as FatalError at start-up.
  auto version = parse_semver(kVersion);
  if (!version)
    throw FatalError(std::string("the built-in version is no semantic version: ") + kVersion);
  return AppPackage{
      .name = kProductName,
      .version = std::move(*version),
      .authors = "",
      .description = "Vandrel Desktop — always-connected window + watch-folder uploader",
      .package_name = kPackageName,
  };
}

}  // namespace vandrel
