#include "uploader/record_pruning.h"

#include "app/app.h"
#include "runtime/clock.h"
#include "state/upload_state.h"
#include "util/rfc3339.h"

namespace vandrel {

size_t prune_upload_records(const App& app) {
  UploadState state = load_state(app);
  const UtcInstant now = UtcInstant::from(app.clock().utc_now());
  const size_t removed = std::erase_if(state.files, [&](const auto& entry) {
    const FileRecord& record = entry.second;
    const auto made = parse_rfc3339(record.ts);
    if (!made) return true;
    const auto lifetime =
        record.status == "uploaded" ? kUploadedRecordLifetime : kOtherRecordLifetime;
    // The record stays while its age (now − made, negative for a future time) is below the
    // lifetime.
    return !(now < UtcInstant{made->seconds + lifetime, made->fraction});
  });
  // Nobody acts on a failed save: the same records are pruned again at the next launch.
  if (removed > 0) (void)save_state(app, state);
  return removed;
}

}  // namespace vandrel
