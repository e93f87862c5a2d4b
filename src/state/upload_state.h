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
  // How state.json was found by the load that made this state. When it exists but could not be
  // read (the text of the error), the records on disk are unknown and saving this state would
  // wipe them, so no save of it replaces the file. When it was read but is not valid, the save
  // that replaces it first keeps it as state.json.damaged.
  std::optional<std::string> read_error;
  bool damaged = false;
};

// The full path of state.json. Throws FatalError("no app data dir") without a roaming folder.
std::filesystem::path state_path(const App& app);

// The stored records; none when the file is missing, cannot be read or is not valid in any way,
// with `read_error` or `damaged` saying which.
UploadState load_state(const App& app);

// The records of what a read of state.json gave, by the same rules.
UploadState upload_state_of(const Result<std::optional<std::string>>& read);

// Replaces state.json with `state`, atomically. Fails, leaving the file alone, for a state whose
// load could not read the file.
Status save_state(const App& app, const UploadState& state);

// A record of `status` for the file at `path`, made now (`ts` the current UTC time text).
FileRecord file_record_now(const App& app, const std::string& path, const std::string& status,
                           std::optional<std::string> document_id);

// Records `status` for `key` now (replacing any earlier record) and saves the whole state.
Status record_upload(const App& app, UploadState& state, const std::string& key,
                     const std::string& path, const std::string& status,
                     std::optional<std::string> document_id);

}  // namespace vandrel
