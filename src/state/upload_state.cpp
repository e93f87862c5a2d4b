/*
 * Loads and saves the upload records in state.json under the app's data dir. A load carries how
 * the file was found (missing, unreadable or not valid) into the UploadState, and save_state uses
 * that to refuse the save, replace the file, or keep the damaged copy first. record_upload stamps
 * a record with the app clock's UTC time and saves at once.
 */
#include "state/upload_state.h"

#include "app/app.h"
#include "runtime/clock.h"
#include "state/upload_state_json.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/private_files.h"
#include "util/read_file.h"
#include "util/utc_time.h"

namespace vandrel {

std::filesystem::path state_path(const App& app) {
  auto dir = app.data_dir();
  if (!dir) throw FatalError("no app data dir");
  return *dir / "state.json";
}

UploadState upload_state_of(const Result<std::optional<std::string>>& read) {
  // An unreadable file gives empty records carrying the error text, which then makes every save of
  // this state fail.
  if (!read) return UploadState{.read_error = read.error()};
  // A missing file is a fresh, empty state with neither flag set.
  if (!*read) return {};
  auto state = read_upload_state(**read);
  if (!state) return UploadState{.damaged = true};
  return std::move(state).value();
}

UploadState load_state(const App& app) {
  return upload_state_of(read_file_if_present(state_path(app)));
}

Status save_state(const App& app, const UploadState& state) {
  const auto path = state_path(app);
  if (state.read_error) return make_error("state.json could not be read: " + *state.read_error);
  // A folder that cannot be made shows in the write's own failure.
  (void)make_private_folder(path.parent_path());
  const std::string text = upload_state_text(state);
  if (!state.damaged) return replace_file_atomically(path, text);
  // Looked at again, since an earlier save of this same state may have replaced it already.
  return replace_file_keeping_damaged(
      path, text, [](std::string_view current) { return read_upload_state(current).ok(); });
}

FileRecord file_record_now(const App& app, const std::string& path, const std::string& status,
                           std::optional<std::string> document_id) {
  return FileRecord{.path = path,
                    .status = status,
                    .document_id = std::move(document_id),
                    .ts = utc_time_text(app.clock().utc_now())};
}

Status record_upload(const App& app, UploadState& state, const std::string& key,
                     const std::string& path, const std::string& status,
                     std::optional<std::string> document_id) {
  // Keyed by content hash, so the same bytes uploaded again from another path keep only the newest
  // record and path.
  state.files.insert_or_assign(key, file_record_now(app, path, status, std::move(document_id)));
  return save_state(app, state);
}

}  // namespace vandrel
