/*
 * Finds, downloads, verifies and starts an update for this build. check_for_update reads the
 * built-in key, fetches the manifest through fetch, lets read_update_manifest pick the download of
 * the first matching entry from update_targets, and uses is_newer_version to go on only for a
 * strictly newer version. The download must pass verify_minisign before write_installer puts it on
 * disk and the shell starts it. One HTTP client serves both requests, and each request passes its
 * own timeout and byte bound.
 */
#include "updater/update_check.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "app/app.h"
#include "net/http_client.h"
#include "platform/shell.h"
#include "updater/installer.h"
#include "updater/minisign.h"
#include "util/json_tree.h"
#include "util/semver.h"

namespace vandrel {

namespace {

constexpr std::chrono::seconds kManifestTimeout{30};
constexpr std::chrono::minutes kDownloadTimeout{10};

constexpr const char* kOperatingSystem = "linux";
#if defined(__x86_64__)
constexpr const char* kProcessor = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kProcessor = "aarch64";
#elif defined(__i386__)
constexpr const char* kProcessor = "i686";
#else
constexpr const char* kProcessor = "unknown";
#endif
// The build's installer is this platform's executable.
constexpr const char* kInstallerKindName = "elf";

// Returns a pointer into `object` itself, valid only while that JSON lives; null when `object` is
// not an object, lacks the member, or the member is not a string.
const std::string* text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Writes to `entry` only when both members are strings, so a failed candidate leaves it untouched
// and the next one can still be tried.
bool take_download(const nlohmann::json& object, UpdateEntry& entry) {
  const std::string* url = text_member(object, "url");
  const std::string* signature = text_member(object, "signature");
  if (url == nullptr || signature == nullptr) return false;
  entry.url = *url;
  entry.signature = *signature;
  return true;
}

Result<std::string> fetch(HttpClient& client, const std::string& url, const char* accept,
                          std::chrono::milliseconds timeout, uint64_t max_bytes, bool& no_content) {
  HttpResult result = client.send(HttpRequest{.url = url,
                                              .headers = {{"accept", accept}},
                                              .timeout = timeout,
                                              .keep_raw_body = true,
                                              .max_body_bytes = max_bytes});
  auto* response = std::get_if<HttpResponse>(&result);
  if (response == nullptr) return make_error(std::get<HttpError>(result).text());
  // Set before the status check: a 204 passes as success here, and the caller reads the flag as
  // nothing published.
  no_content = response->status == 204;
  if (response->status < 200 || response->status > 299) {
    return make_error("status " + std::to_string(response->status));
  }
  if (!response->raw_body) return make_error("the answer's body did not arrive whole");
  return std::move(*response->raw_body);
}

}  // namespace

std::vector<std::string> update_targets() {
  // On an x86_64 build this gives "linux-x86_64-elf", then "linux-x86_64".
  const std::string platform = std::string(kOperatingSystem) + "-" + kProcessor;
  return {platform + "-" + kInstallerKindName, platform};
}

Result<UpdateEntry> read_update_manifest(std::string_view text) {
  const auto manifest = parse_json_within_depth(text);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return make_error("the manifest is not a JSON object");
  }
  UpdateEntry entry;
  const std::string* version = text_member(manifest, "version");
  if (version == nullptr) version = text_member(manifest, "name");
  if (version == nullptr) return make_error("the manifest names no version");
  entry.version = *version;
  if (auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    // A target that is present but lacks url or signature falls through to the next one, and after
    // all of them to the manifest's top-level members.
    for (const auto& target : update_targets()) {
      auto found = platforms->find(target);
      if (found != platforms->end() && take_download(*found, entry)) return entry;
    }
  }
  if (take_download(manifest, entry)) return entry;
  return make_error("the manifest has no download for this platform");
}

bool is_newer_version(std::string_view published, std::string_view running) {
  const auto a = parse_semver(published);
  const auto b = parse_semver(running);
  // An unparsable version on either side gives false, as do equal versions (compare gives 0), so
  // neither starts a download.
  return a && b && compare_semver(*a, *b) > 0;
}

void check_for_update(App& app, const UpdateSource& source) {
  auto key = read_minisign_key(source.pubkey);
  // Without a key nothing could be verified, so the check ends before any request is made.
  if (!key) return;
  auto built = app.build_http_client(kDownloadTimeout);
  if (!built) return;  // silent, like every other failure of the check
  HttpClient& client = **built;

  bool no_content = false;
  // The manifest is an answer like any other; only the download has a bound of its own.
  auto manifest_text = fetch(client, source.manifest_url, "application/json", kManifestTimeout,
                             build::kMaxAnswerBytes, no_content);
  // A 204 answer means nothing is published; the check ends quietly.
  if (!manifest_text || no_content) return;
  auto entry = read_update_manifest(*manifest_text);
  if (!entry || !is_newer_version(entry->version, source.current_version)) return;

  auto download = fetch(client, entry->url, "application/octet-stream", kDownloadTimeout,
                        source.max_bytes, no_content);
  if (!download) return;
  // The signature is checked over the bytes in memory before anything is written, so an unverified
  // download never reaches the disk.
  if (!verify_minisign(*key, entry->signature, *download)) return;
  auto path = write_installer(*download, source.max_bytes);
  if (!path) return;
  // When the installer does not start, the directory holding it is removed; a failed removal is
  // ignored like every other failure of the check.
  if (!app.shell().start_installer_and_exit(*path)) {
    std::error_code ignored;
    std::filesystem::remove_all(path->parent_path(), ignored);
  }
}

}  // namespace vandrel
