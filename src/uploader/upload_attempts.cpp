/*
 * Runs up to five upload attempts for one file, reopening it for each. Each result is classed as a
 * final answer, a retryable error or an offline error, and the count of offline errors decides
 * whether running out of attempts means offline.
 */
#include "uploader/upload_attempts.h"

#include <cstdio>
#include <memory>

#include "activity/activity_log.h"
#include "app/app.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "uploader/upload_request.h"

namespace vandrel {

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool is_offline_error(const HttpError& error) {
  return error.connect || error.timeout || error.kind == HttpErrorKind::kSend;
}

AttemptsResult run_upload_attempts(App& app, HttpClient& client, const UploadTarget& target) {
  uint32_t offline_count = 0;
  std::string last_error;
  for (uint32_t attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    // The file is reopened for every attempt, so each send starts at its first byte; "e" asks
    // glibc for close-on-exec.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(target.path.c_str(), "rbe"));
    if (!file) return AttemptReadError{};

    auto result = send_upload(client, target.url, target.key_header, target.key_header_value,
                              target.upload_field, target.display_name, target.mime, file.get(),
                              target.content);
    if (const auto* error = std::get_if<HttpError>(&result)) {
      if (is_offline_error(*error)) ++offline_count;
      last_error = error->text();
    } else {
      auto& answer = std::get<HttpResponse>(result);
      const bool accepted = answer.status >= 200 && answer.status <= 299;
      // 429 is retried like a 5xx, and any status outside 2xx and 4xx, e.g. 503 or 302, is retried
      // too.
      const bool refused = answer.status >= 400 && answer.status <= 499 && answer.status != 429;
      if (accepted || refused) return UploadAnswer{answer.status, std::move(answer.body)};
      last_error = "HTTP " + std::to_string(answer.status);
    }

    log_activity(app, "retry", target.path_text, {{"attempt", attempt}, {"error", last_error}});
    // No wait follows the last attempt: attempt 1 waits kUploadBackoff[0] = 2 s and attempt 4
    // waits 16 s.
    if (attempt < kUploadAttempts) app.clock().sleep_for(kUploadBackoff[attempt - 1]);
  }
  return AttemptsExhausted{offline_count == kUploadAttempts, last_error};
}

}  // namespace vandrel
