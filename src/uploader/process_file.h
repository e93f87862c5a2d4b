#pragma once

// The processing of one queued file: wait until it is stable, digest it, skip content already
// uploaded, upload it in up to five attempts, and record, log and announce the result. The file
// itself is only read.

#include <filesystem>

namespace vandrel {

class App;
class HttpClient;
class UploadStateCache;

enum class UploadOutcome {
  Done = 0,     // uploaded, already held by the service, or skipped as already uploaded
  Failed = 1,   // unreadable, no key, empty, refused, or five attempts failed
  Offline = 2,  // no attempt reached the service; nothing was recorded
};

// Carries `path` to its outcome. Every failure ends as Failed or Offline; nothing is thrown
// for the file's sake. A created document with an id gets its follow-up started on the
// application's scheduler, which this does not wait for. The upload records are read through
// `records`, which the caller keeps from one file to the next.
UploadOutcome process_file(App& app, HttpClient& client, UploadStateCache& records,
                           const std::filesystem::path& path);

}  // namespace vandrel
