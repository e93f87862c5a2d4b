#include "state/upload_state_cache.h"

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "state/upload_state_json.h"
#include "util/private_files.h"
#include "util/read_file.h"

namespace vandrel {

namespace {

// Longer than a tick of any file system's clock.
constexpr auto kSettled = std::chrono::seconds(2);

// Whether a file last written at `modified` could still be written within the same tick.
bool settled(const timespec& modified, std::chrono::system_clock::time_point read_at) {
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec)));
  return written < read_at - kSettled;
}

}  // namespace

const UploadState& UploadStateCache::load(const App& app) {
  const auto path = state_path(app);
  if (!known_ || file_identity(path) != known_) reload(path);
  return state_;
}

void UploadStateCache::reload(const std::filesystem::path& path) {
  const auto before = file_identity(path);
  const auto text = read_file_if_present(path);
  const auto read_at = std::chrono::system_clock::now();
  const auto after = file_identity(path);
  state_ = upload_state_of(text);

  places_.clear();
  text_ = kStateTextEmpty;
  for (const auto& [key, record] : state_.files) splice(key, file_record_text(key, record));
  unchanged_ = 0;

  known_.reset();
  // A file that changed while it was read, or that may change again unseen, is read again.
  if (text && *text && before && before == after && settled(before->modified, read_at))
    known_ = before;
}

void UploadStateCache::splice(const std::string& key, const std::string& text) {
  if (const auto place = places_.find(key); place != places_.end()) {
    // Only content whose earlier upload failed is recorded again, so the move is rare.
    const size_t offset = place->second.offset, old_size = place->second.size;
    unchanged_ = std::min(unchanged_, offset);
    text_.replace(offset, old_size, text);
    if (text.size() != old_size) {
      for (auto& [other, where] : places_)
        if (where.offset > offset) where.offset = where.offset + text.size() - old_size;
    }
    place->second.size = text.size();
    return;
  }
  if (places_.empty()) {
    unchanged_ = 0;
    text_ = kStateTextOpening;
  } else {
    text_.resize(text_.size() - kStateTextClosing.size());
    unchanged_ = std::min(unchanged_, text_.size());
    text_ += kStateTextBetween;
  }
  places_.emplace(key, Place{.offset = text_.size(), .size = text.size()});
  text_ += text;
  text_ += kStateTextClosing;
}

Status UploadStateCache::record(const App& app, const std::string& key, const std::string& path,
                                const std::string& status, std::optional<std::string> document_id) {
  FileRecord record = file_record_now(app, path, status, std::move(document_id));
  splice(key, file_record_text(key, record));
  state_.files.insert_or_assign(key, std::move(record));
  known_.reset();  // until the save has marked the file

  const auto file = state_path(app);
  if (state_.read_error || state_.damaged) {
    // The rare saves that must mind what the file holds go the general way.
    Status saved = save_state(app, state_);
    if (saved) state_.damaged = false;
    return saved;
  }
  // A folder that cannot be made shows in the write's own failure.
  (void)make_private_folder(file.parent_path());
  if (!saver_) saver_.emplace(file);
  auto saved = saver_->save(text_, unchanged_);
  if (!saved) return make_error(saved.error());
  unchanged_ = text_.size();
  known_ = *saved;
  return {};
}

}  // namespace vandrel
