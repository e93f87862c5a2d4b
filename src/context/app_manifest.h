#pragma once

// The application's constant description (`AppManifest`) and its package record (`AppPackage`).
// Both are filled once by build_app_context and read by the shell: the bundle identifier names
// the per-user folders, the web views' data folder, the single-instance objects and the notifying
// application; the updater reads plugins["updater"] and the package's name and version.
//
// A setting that is not listed here keeps the shell's default.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/semver.h"

namespace vandrel {

struct BuildSettings {
  // A folder relative to the project folder whose pages are embedded at build time; not a web
  // address. No development server and no command before development, building or bundling.
  std::string page_folder;
};

struct BundleSettings {
  bool active = false;
  // Paths relative to the project folder, in the order the bundle lists them.
  std::vector<std::string> icons;
};

// How the shell treats pages. Local pages are served without a content-security policy, so no
// hashes of their inline scripts and styles are added; calls go straight to the command bridge
// (no isolating frame); no script freezes the object prototype; the local-file asset protocol is
// off; no extra response headers; no capabilities beyond the resolved access table.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> capabilities;
};

struct AppSettings {
  // Windows and a tray icon the shell would create by itself: none, both are made in code.
  std::vector<std::string> declared_windows;
  bool declares_tray_icon = false;
  // The shell injects its global script interface and the service scripts into its pages.
  bool global_script_interface = false;
  SecuritySettings security;
};

struct AppManifest {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  BuildSettings build;
  BundleSettings bundle;
  AppSettings app;
  // Plugin name to its settings; only "updater" has any: {"endpoints": [address], "pubkey": key}.
  std::unordered_map<std::string, nlohmann::json> plugins;
};

struct AppPackage {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The manifest with this build's values; the update address and key are build settings.
AppManifest make_app_manifest();
// The package record. Throws FatalError when the version text does not parse, which the fixed
// "0.4.3" never does.
AppPackage make_app_package();

}  // namespace vandrel
