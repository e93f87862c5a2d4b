#include "activity/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "app/app.h"
#include "runtime/clock.h"
#include "util/fatal.h"
#include "util/file_view.h"
#include "util/private_files.h"
#include "util/utc_time.h"

namespace vandrel {

namespace {

// A file larger than this is moved aside before the next entry; one of exactly this size is not.
constexpr std::uintmax_t kRotateAboveBytes = 5 * 1024 * 1024;

// Held across the size test, the rotation and the append: entries stay whole lines, and two
// writers that both see the file over the limit rotate it once.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string entry_line(const App& app, std::string_view event, std::string_view path,
                       nlohmann::json extra) {
  nlohmann::json entry = nlohmann::json::object();
  entry["ts"] = utc_time_text(app.clock().utc_now());
  entry["event"] = std::string(event);
  entry["path"] = std::string(path);
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) entry[it.key()] = std::move(it.value());
  }
  // The object is a std::map, so members come out in byte order of their keys. Invalid UTF-8
  // becomes U+FFFD rather than costing the entry.
  return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

void rotate_if_large(const std::filesystem::path& log_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path, ec);
  if (ec || size <= kRotateAboveBytes) return;
  auto rotated = log_path;
  rotated += ".1";
  std::filesystem::rename(log_path, rotated, ec);
  // The copy keeps the file's mode, which an earlier version made 0644.
  if (!ec) ::chmod(rotated.c_str(), kPrivateFileMode);
}

void append_line(const std::filesystem::path& log_path, const std::string& line) {
  const int fd = open_with_mode(log_path, O_WRONLY | O_APPEND);
  if (fd < 0) return;
  struct stat before;
  if (::fstat(fd, &before) == 0) {
    // One write per line, so a reader never sees half an entry.
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // A short write (a full disk, a size limit) is cut back, or the next entry would continue
    // the half line. The entry is lost either way.
    if (written != static_cast<ssize_t>(line.size())) (void)::ftruncate(fd, before.st_size);
  }
  ::close(fd);
}

}  // namespace

std::filesystem::path activity_log_path(const App& app) {
  auto dir = app.log_dir();
  if (!dir) throw FatalError("no app log dir");
  return *dir / "uploads.log";
}

void log_activity(const App& app, std::string_view event, std::string_view path,
                  nlohmann::json extra) {
  report_activity(event);
  const auto log_path = activity_log_path(app);
  // Both the local folder and its logs folder are the program's own. A failure is ignored, as
  // every failure of the log is.
  const auto log_dir = log_path.parent_path();
  (void)make_private_folder(log_dir.parent_path(), log_dir.filename());

  std::lock_guard lock(log_mutex());
  // The time is taken under the lock so that the lines stand in the order of their times.
  const std::string line = entry_line(app, event, path, std::move(extra));
  rotate_if_large(log_path);
  append_line(log_path, line);
}

bool read_activity_log(const App& app, const std::function<void(std::string_view)>& read) {
  const auto log_path = activity_log_path(app);
  std::lock_guard lock(log_mutex());
  const auto view = FileView::open(log_path);
  if (!view) return false;
  read(view->bytes());
  return true;
}

}  // namespace vandrel
