/*
 * Carries one path from the wait for a settled size, through the digest, the duplicate test
 * against the loaded records, and the key and settings, to the upload attempts. A Settlement then
 * records, logs and announces the outcome. The Settlement holds references to the target, the key
 * and the records built here, so it must not outlive process_file. The records loaded once serve
 * both the duplicate test and the state error attached to each later entry.
 */
#include "uploader/process_file.h"

#include <optional>
#include <string>

#include "activity/activity_log.h"
#include "app/app.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "state/upload_state_cache.h"
#include "uploader/file_digest.h"
#include "uploader/follow_up.h"
#include "uploader/notify.h"
#include "uploader/path_names.h"
#include "uploader/stability_wait.h"
#include "uploader/upload_attempts.h"
#include "uploader/upload_request.h"

namespace vandrel {

namespace {

using nlohmann::json;

// A missing id is logged as JSON null rather than left out, so every upload entry carries the
// document_id key.
json id_json(const std::optional<std::string>& id) { return id ? json(*id) : json(nullptr); }

std::string quoted(const std::string& name) { return "“" + name + "”"; }

// What happens once the service answered: records, entries, notices, the follow-up.
class Settlement {
 public:
  Settlement(App& app, const UploadTarget& target, const std::string& key,
             UploadStateCache& records, const UploadState& found)
      : app_(app), target_(target), key_(key), records_(records), read_error_(found.read_error) {}

  // A 2xx answer whose first result says "failed" is handled as a permanent failure with the
  // service's reason. "duplicate" and every other status are recorded as uploaded, so the same
  // content is skipped on later runs.
  UploadOutcome accepted(const UploadAnswer& answer) {
    UploadResult result = read_upload_answer(answer.body);
    if (result.status == "failed") {
      return failed({{"sha256", key_},
                     {"http_status", answer.status},
                     {"reason", result.reason},
                     {"permanent", true}},
                    "העלאת " + quoted(name()) + " נכשלה: " + result.reason);
    }
    const bool duplicate = result.status == "duplicate";
    (void)records_.record(app_, key_, target_.path_text, "uploaded", result.document_id);
    log_activity(app_, duplicate ? "uploaded_duplicate" : "uploaded", target_.path_text,
                 with_state_error({{"sha256", key_},
                                   {"http_status", answer.status},
                                   {"document_id", id_json(result.document_id)}}));
    if (duplicate) {
      notify_user(app_, kNoticeTitle, quoted(name()) + " כבר קיים בונדרל");
      return UploadOutcome::Done;
    }
    notify_user(app_, kNoticeTitle, "המסמך " + quoted(name()) + " הועלה ומעובד…");
    // Only a new document with an id gets a follow-up; the call only schedules it, so this returns
    // at once.
    if (result.document_id) follow_up_document(app_, *result.document_id, name());
    return UploadOutcome::Done;
  }

  UploadOutcome refused(const UploadAnswer& answer) {
    return failed({{"sha256", key_},
                   {"http_status", answer.status},
                   {"body", answer.body},
                   {"permanent", true}},
                  "העלאת " + quoted(name()) + " נכשלה (" + std::to_string(answer.status) + ")");
  }

  // Reached only when not every attempt failed offline, because an all-offline run returns Offline
  // before settling; hence permanent is false.
  UploadOutcome exhausted(const AttemptsExhausted& attempts) {
    return failed(
        {{"sha256", key_}, {"error", attempts.last_error}, {"permanent", false}},
        "העלאת " + quoted(name()) + " נכשלה אחרי " + std::to_string(kUploadAttempts) + " ניסיונות");
  }

 private:
  const std::string& name() const { return target_.display_name; }

  // The records could not be read, so none was saved for this file: the entry says why.
  json with_state_error(json extra) const {
    if (read_error_) extra["state_error"] = *read_error_;
    return extra;
  }

  // Every failure is recorded as "failed" with no id. Only an "uploaded" record makes a later run
  // skip the content, so a failed file is uploaded again when it comes back.
  UploadOutcome failed(json extra, const std::string& notice) {
    // A write failure of the records changes nothing: the entry and the notice still follow.
    (void)records_.record(app_, key_, target_.path_text, "failed", std::nullopt);
    log_activity(app_, "upload_failed", target_.path_text, with_state_error(std::move(extra)));
    notify_user(app_, kFailureTitle, notice);
    return UploadOutcome::Failed;
  }

  App& app_;
  const UploadTarget& target_;
  const std::string& key_;
  UploadStateCache& records_;
  const std::optional<std::string> read_error_;  // of the load for the duplicate test
};

}  // namespace

UploadOutcome process_file(App& app, HttpClient& client, UploadStateCache& records,
                           const std::filesystem::path& path) {
  UploadTarget target;
  target.path = path;
  target.path_text = path_text(path);
  target.display_name = display_name(path);
  const auto read_error = [&] {
    log_activity(app, "read_error", target.path_text);
    return UploadOutcome::Failed;
  };

  const auto size = wait_until_stable(app.clock(), path);
  if (!size) return read_error();
  // A file still empty when the wait ends is neither logged nor recorded; it just fails.
  if (*size == 0) return UploadOutcome::Failed;

  const auto digest = hash_file(path);
  if (!digest) return read_error();
  target.content = *digest;
  const std::string& key = target.content.sha256;

  // The records are keyed by the content's SHA-256, so a copy of an uploaded file under another
  // path is skipped too; a "failed" record does not stop a new upload.
  const UploadState& found = records.load(app);
  if (const auto it = found.files.find(key);
      it != found.files.end() && it->second.status == "uploaded") {
    log_activity(app, "skipped_duplicate", target.path_text, {{"sha256", key}});
    return UploadOutcome::Done;
  }

  const auto api_key = read_api_key(app);
  if (!api_key) {
    log_activity(app, "no_api_key", target.path_text);
    return UploadOutcome::Failed;
  }

  const AppConfig config = load_config(app);
  target.url = documents_url(config.api_base);
  target.key_header = config.api_key_header;
  target.key_header_value = api_key_header_value(config.api_key_header, *api_key);
  target.upload_field = config.upload_field;
  target.mime = mime_for_path(path);

  // settle keeps references to target, key and records, so it is built only once target is
  // complete.
  Settlement settle(app, target, key, records, found);
  const auto attempts = run_upload_attempts(app, client, target);
  if (std::holds_alternative<AttemptReadError>(attempts)) return read_error();
  if (const auto* exhausted = std::get_if<AttemptsExhausted>(&attempts)) {
    // When every attempt failed offline, nothing is recorded, logged or shown here.
    if (exhausted->offline) return UploadOutcome::Offline;
    return settle.exhausted(*exhausted);
  }
  const auto& answer = std::get<UploadAnswer>(attempts);
  // run_upload_attempts gives an answer only for a 2xx or a refusal, so any other status here is a
  // 4xx other than 429.
  if (answer.status >= 200 && answer.status <= 299) return settle.accepted(answer);
  return settle.refused(answer);
}

}  // namespace vandrel
