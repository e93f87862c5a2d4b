#include "watcher/folder_scan.h"

#include <system_error>

#include "watcher/file_filter.h"

namespace vandrel {

void scan_folder(const std::filesystem::path& folder,
                 const Sender<std::filesystem::path>& upload_tx, unsigned depth) {
  if (depth > kMaxScanDepth) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    // The listing's file type spares a metadata query for plain files and folders; links and
    // unknown types are looked up with links followed.
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      scan_folder(entry.path(), upload_tx, depth + 1);
      continue;
    }
    if (is_uploadable(entry.path())) (void)upload_tx.send(entry.path());
  }
}

}  // namespace vandrel
