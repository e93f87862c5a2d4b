#pragma once

// The update check: once per launch, a newer published version is downloaded, its minisign
// signature checked against the built-in key, and its installer started as the process ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/identity.h"
#include "updater/update_settings.h"
#include "util/result.h"

namespace vandrel {

class App;

// Where updates come from: settings of the build, carried by the application context.
struct UpdateSource {
  // The update manifest latest.json.
  std::string manifest_url;
  // The Base64 text of the update-signing minisign public-key file.
  std::string pubkey;
  // The running version.
  std::string current_version = kVersion;
  // The largest download taken, and the largest installer in a ZIP download. The manifest is
  // held to the bound of every answer of the web service (build::kMaxAnswerBytes).
  uint64_t max_bytes = build::kUpdateMaxBytes;
};

// The manifest's entries looked up for this build, most specific first: operating system,
// processor and installer kind, then operating system and processor.
std::vector<std::string> update_targets();

// One published download.
struct UpdateEntry {
  std::string version;
  std::string url;
  std::string signature;  // the Base64 text of its minisign signature file
};

// Reads the manifest: `version` (or `name`), then the entry of the first target in `platforms`
// that has both `url` and `signature`, else the top-level `url` and `signature`. A manifest
// nested deeper than kMaxJsonDepth cannot be read.
Result<UpdateEntry> read_update_manifest(std::string_view text);

// True when `published` is a semantic version strictly greater than `running`.
bool is_newer_version(std::string_view published, std::string_view running);

// The whole check, run as a task: the manifest, the version, the download, its signature, the
// installer, then the shell's install step, which ends the process. A download is refused as
// soon as its announced or received length passes `source.max_bytes`. Every failure ends the
// task without a trace.
void check_for_update(App& app, const UpdateSource& source);

}  // namespace vandrel
