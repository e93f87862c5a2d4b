#pragma once

// The upload worker's copy of the upload records, which it looks up for every file and records
// every upload into, at a cost that does not grow with the records: state.json is parsed only
// when it changed, each save serialises only the record that changed, and the save writes only
// the bytes from the first one that changed (src/util/spare_file_saver.h). What it gives is
// always what load_state would give at that moment.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "state/upload_state.h"
#include "util/file_identity.h"
#include "util/result.h"
#include "util/spare_file_saver.h"

namespace vandrel {

class App;

class UploadStateCache {
 public:
  // As load_state. state.json is read again only when it is not the file that this cache last
  // read or saved, as its inode, size, modification time, mode, owner and links tell. That test
  // is sound: every save of the cache marks the file with a modification time that no later
  // write can give it, and a file that the cache read is trusted only when it was last written
  // more than 2 s before (a write within the same tick of the file system's clock would leave
  // its time as it was). The reference holds until the next call.
  const UploadState& load(const App& app);

  // As record_upload on the records that the last load gave: the record under `key` replaces an
  // earlier one in its place, or follows the others; then the whole state is saved. When the
  // save fails, state.json is left as it was and the next load reads it again.
  Status record(const App& app, const std::string& key, const std::string& path,
                const std::string& status, std::optional<std::string> document_id);

 private:
  void reload(const std::filesystem::path& path);
  // Puts `text` in the place of `key`'s record, or after the last record.
  void splice(const std::string& key, const std::string& text);

  UploadState state_;
  // The text of state.json for `state_`, and where each record's text stands in it.
  std::string text_;
  struct Place {
    size_t offset = 0;
    size_t size = 0;
  };
  std::unordered_map<std::string, Place> places_;
  // How many first bytes of `text_` the last save wrote as they are.
  size_t unchanged_ = 0;
  std::optional<SpareFileSaver> saver_;
  // state.json as this cache last read or saved it, when that is known to hold `state_`.
  std::optional<FileIdentity> known_;
};

}  // namespace vandrel
