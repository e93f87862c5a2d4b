#include "state/upload_state.h"

#include <system_error>

#include "app/app.h"
#include "runtime/clock.h"
#include "state/upload_state_json.h"
#include "state/utc_time.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/read_file.h"

namespace vandrel {

std::filesystem::path state_path(const App& app) {
  auto dir = app.data_dir();
  if (!dir) throw FatalError("no app data dir");
  return *dir / "state.json";
}

UploadState load_state(const App& app) {
  auto text = read_file(state_path(app));
  if (!text) return {};
  auto state = read_upload_state(*text);
  if (!state) return {};
  return std::move(state).value();
}

Status save_state(const App& app, const UploadState& state) {
  const auto path = state_path(app);
  // A folder that cannot be made shows in the write's own failure.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  return replace_file_atomically(path, upload_state_text(state));
}

Status record_upload(const App& app, UploadState& state, const std::string& key,
                     const std::string& path, const std::string& status,
                     std::optional<std::string> document_id) {
  state.files.insert_or_assign(key, FileRecord{
                                        .path = path,
                                        .status = status,
                                        .document_id = std::move(document_id),
                                        .ts = utc_time_text(app.clock().utc_now()),
                                    });
  return save_state(app, state);
}

}  // namespace vandrel
