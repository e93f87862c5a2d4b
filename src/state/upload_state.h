#pragma once

// The upload records state.json, keyed by the SHA-256 of each file's content.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/result.h"

namespace vandrel {

class App;

struct FileRecord {
  std::string path;
  std::string status;  // "uploaded" or "failed"
  std::optional<std::string> document_id;
  std::string ts;  // UTC time text

  bool operator==(const FileRecord&) const = default;
};

struct UploadState {
  std::unordered_map<std::string, FileRecord> files;
};

// The full path of state.json. Throws FatalError("no app data dir") without a roaming folder.
std::filesystem::path state_path(const App& app);

// The stored records; none when the file is missing or not valid in any way.
UploadState load_state(const App& app);

// Replaces state.json with `state`, atomically.
Status save_state(const App& app, const UploadState& state);

// Records `status` for `key` now (replacing any earlier record) and saves the whole state.
Status record_upload(const App& app, UploadState& state, const std::string& key,
                     const std::string& path, const std::string& status,
                     std::optional<std::string> document_id);

}  // namespace vandrel
