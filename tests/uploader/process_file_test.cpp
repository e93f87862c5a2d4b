/*
 * Tests process_file, which takes one queued file through several steps. First comes a stability
 * check, then a look-up by content digest in the records of state.json, then up to five upload
 * attempts with growing waits. It then records the outcome, writes log entries, shows at most one
 * notice and, for a created document with an id, starts a follow-up on the scheduler. Scene builds
 * a real HttpClient against the fake service. It seeds state.json with an unrelated record that
 * every outcome must keep, and answers every follow-up with a 401, so that each one asks once and
 * can be counted. The table test checks outcome, record, events, waits, notice and request counts
 * together.
 */
#include "uploader/process_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "net/http_client.h"
#include "runtime/scheduler.h"
#include "state/upload_state.h"
#include "state/upload_state_cache.h"
#include "support/fake_notifier.h"
#include "uploader/file_digest.h"
#include "uploader/sleep_driver.h"
#include "uploader/upload_fixture.h"
#include "uploader/upload_request.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;
using test::FakeClock;
using test::Notification;
using test::upload_answer;

// The upload endpoint. Follow-ups ask paths with one more segment after it.
constexpr const char* kDocuments = "/api/v1/documents";
constexpr const char* kContent = "%PDF-1.7 invoice";
// Has the length of a hex SHA-256 digest, the form of the keys records are stored under.
const std::string kOtherKey(64, '0');

// One file's road through process_file, against the fake service, with one older record of
// other content in state.json that no outcome may lose.
class Scene : public test::UploadFixture {
 public:
  // The timeout goes into the client built here, so a test can shorten it. The mode chooses
  // whether the fake clock moves by itself or only when a test drives it.
  explicit Scene(std::chrono::milliseconds timeout = 300s,
                 FakeClock::Mode mode = FakeClock::Mode::kAutoAdvance)
      : UploadFixture(mode),
        owned_client(HttpClient::build(timeout).value()),
        client(*owned_client) {
    // Seeds the older record before any file is processed. record_of checks after each outcome
    // that it is still there.
    UploadState state;
    state.files[kOtherKey] =
        FileRecord{"/inbox/old.pdf", "uploaded", "doc-0", "2025-03-06T10:00:00+00:00"};
    EXPECT_TRUE(save_state(app(), state));
    // A follow-up asks once and ends silently, so that a test sees how many were started.
    service.set_default("/api/v1/documents/*", FakeAnswer::json(401, json::object()));
  }

  UploadOutcome process(const std::filesystem::path& path) {
    // process_file can return before its follow-ups have asked. Waiting until the scheduler is
    // idle lets follow_ups() count their requests.
    const auto outcome = process_file(app(), client, records, path);
    app().scheduler().wait_until_idle();  // the follow-ups it started
    return outcome;
  }

  // The record of `path`'s content, checking that the older record is still there.
  std::optional<FileRecord> record_of(const std::filesystem::path& path) {
    // Records are keyed by the content's digest, so the look-up goes through hash_file. Callers
    // here use it only for files that still exist.
    const auto state = load_state(app());
    EXPECT_EQ(state.files.count(kOtherKey), 1u) << "an older record was lost";
    const auto it = state.files.find(hash_file(path)->sha256);
    if (it == state.files.end()) return std::nullopt;
    return it->second;
  }

  std::string state_json() {
    std::ostringstream text;
    // Reads the raw file so that a test can compare it byte for byte at two moments.
    text << std::ifstream(state_path(app())).rdbuf();
    return text.str();
  }

  size_t uploads() { return service.requests_to(kDocuments).size(); }
  // Requests of started follow-ups.
  size_t follow_ups() {
    size_t count = 0;
    for (const auto& request : service.requests())
      if (request.path.rfind("/api/v1/documents/", 0) == 0) ++count;
    return count;
  }

  std::unique_ptr<HttpClient> owned_client;
  // Declared after owned_client, because members are initialised in declaration order and this
  // reference binds to *owned_client.
  HttpClient& client;
  // One cache per Scene, handed to every process_file call the Scene makes.
  UploadStateCache records;
};

// One row of the table test: the answers the service gives, then everything expected afterwards.
struct Row {
  const char* name;
  std::vector<FakeAnswer> answers;  // of the document endpoint, in order
  UploadOutcome outcome;
  std::optional<std::string> record_status;  // none: no record
  std::optional<std::string> record_id;
  // The event names of all log entries, in order.
  std::vector<std::string> events;
  json last_extra;  // the last entry's members besides ts, event, path and sha256
  std::optional<Notification> notice;
  // Only a created document with an id starts a follow-up, so most rows keep 0.
  size_t follow_ups = 0;
};

std::vector<std::string> retries_then(const char* last) {
  // Each of the five attempts logs a retry, the fifth included. The final event follows when there
  // is one. Offline rows pass null because they end with the fifth retry entry.
  std::vector<std::string> events(5, "retry");
  if (last) events.push_back(last);
  return events;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces only the first occurrence. It puts the fake service's address where an expected error
  // says URL.
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The waits of one file: the one stability check, then 2, 4, 8 and 16 s after the attempts
// that were retried (none after the fifth).
std::vector<Clock::Duration> expected_sleeps(const std::vector<std::string>& events) {
  // Traced for retries_then("upload_failed"): the five retries give 1500 ms, 2 s, 4 s, 8 s and 16
  // s. By the fifth retry the vector already holds five waits, so the fifth attempt adds none.
  std::vector<Clock::Duration> sleeps{1500ms};
  Clock::Duration backoff = 2s;
  for (const auto& event : events)
    if (event == "retry" && sleeps.size() < 5) {
      sleeps.push_back(backoff);
      backoff *= 2;
    }
  return sleeps;
}

const Notification kCreated{"Vandrel", "המסמך “scan.pdf” הועלה ומעובד…"};
const Notification kFiveFailed{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה אחרי 5 ניסיונות"};

TEST(ProcessFile, OutcomesRecordsEntriesAndNotices) {
  // An answer whose connection closes without a response.
  const auto drop = FakeAnswer::drop();
  const auto unavailable = FakeAnswer::json(503, json::object());
  // Created and duplicate answers end Done. A failed status, 400, 401 or 404 fails permanently at
  // once. 429 and 503 answers and dropped connections are retried. The last attempt decides: four
  // drops followed by a 503 fail with a record, while five drops end Offline with no record and no
  // notice. Bodies past the answer bound are logged as {}, and over-long reasons are cut to
  // kMaxReasonBytes followed by an ellipsis.
  const std::vector<Row> rows = {
      {"created with an id",
       {upload_answer(201, {{"status", "created"}, {"documentId", "doc-7"}})},
       UploadOutcome::Done,
       "uploaded",
       "doc-7",
       {"uploaded"},
       {{"http_status", 201}, {"document_id", "doc-7"}},
       kCreated,
       1},
      {"created without an id",
       {upload_answer(200, {{"status", "created"}})},
       UploadOutcome::Done,
       "uploaded",
       std::nullopt,
       {"uploaded"},
       {{"http_status", 200}, {"document_id", nullptr}},
       kCreated},
      {"duplicate with an id",
       {upload_answer(200, {{"status", "duplicate"}, {"documentId", "doc-7"}})},
       UploadOutcome::Done,
       "uploaded",
       "doc-7",
       {"uploaded_duplicate"},
       {{"http_status", 200}, {"document_id", "doc-7"}},
       Notification{"Vandrel", "“scan.pdf” כבר קיים בונדרל"}},
      {"refused by the service",
       {upload_answer(200, {{"status", "failed"}, {"documentId", "doc-7"}, {"reason", "blurry"}})},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 200}, {"reason", "blurry"}, {"permanent", true}},
       Notification{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה: blurry"}},
      {"refused without a reason",
       {upload_answer(200, {{"status", "failed"}})},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 200}, {"reason", "unknown"}, {"permanent", true}},
       Notification{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה: unknown"}},
      {"404 ends at once",
       {FakeAnswer::json(404, {{"error", "no such tenant"}})},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 404}, {"body", {{"error", "no such tenant"}}}, {"permanent", true}},
       Notification{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה (404)"}},
      {"a refusal past the answer bound",
       {FakeAnswer::json(400, {{"error", "no"}}).chunked_with_padding(20'000'000)},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 400}, {"body", json::object()}, {"permanent", true}},
       Notification{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה (400)"}},
      {"refused with a reason past its bound",
       {upload_answer(200, {{"status", "failed"}, {"reason", std::string(500'000, 'r')}})},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 200},
        {"reason", std::string(kMaxReasonBytes, 'r') + "…"},
        {"permanent", true}},
       Notification{"Vandrel — שגיאה",
                    "העלאת “scan.pdf” נכשלה: " + std::string(kMaxReasonBytes, 'r') + "…"}},
      {"401 whose body is not JSON",
       {FakeAnswer::text(401, "denied")},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       {"upload_failed"},
       {{"http_status", 401}, {"body", json::object()}, {"permanent", true}},
       Notification{"Vandrel — שגיאה", "העלאת “scan.pdf” נכשלה (401)"}},
      {"429 is retried",
       {FakeAnswer::json(429, json::object()), upload_answer(201, {{"status", "created"}})},
       UploadOutcome::Done,
       "uploaded",
       std::nullopt,
       {"retry", "uploaded"},
       {{"http_status", 201}, {"document_id", nullptr}},
       kCreated},
      {"five 503 answers",
       {unavailable, unavailable, unavailable, unavailable, unavailable},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       retries_then("upload_failed"),
       {{"error", "HTTP 503"}, {"permanent", false}},
       kFiveFailed},
      {"four connection failures, then 503",
       {drop, drop, drop, drop, unavailable},
       UploadOutcome::Failed,
       "failed",
       std::nullopt,
       retries_then("upload_failed"),
       {{"error", "HTTP 503"}, {"permanent", false}},
       kFiveFailed},
      {"five connection failures",
       {drop, drop, drop, drop, drop},
       UploadOutcome::Offline,
       std::nullopt,
       std::nullopt,
       retries_then(nullptr),
       {{"attempt", 5}, {"error", "error sending request for url (URL)"}},
       std::nullopt},
      {"the connection drops while the file is sent",
       std::vector<FakeAnswer>(5, FakeAnswer::drop_mid_body(4)),
       UploadOutcome::Offline,
       std::nullopt,
       std::nullopt,
       retries_then(nullptr),
       {{"attempt", 5}, {"error", "error sending request for url (URL)"}},
       std::nullopt},
  };

  // A notification system that fails changes nothing of what follows.
  for (const bool notices_fail : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      SCOPED_TRACE(notices_fail ? "notices fail" : "notices work");
      Scene scene;
      // Answers are served in order, one per upload attempt. uploads() is later compared with
      // their number, so none is left unused.
      for (const auto& answer : row.answers) scene.service.enqueue(kDocuments, answer);
      const auto path = scene.document("scan.pdf", kContent);
      // Every step below must give the same results with the failing notifier.
      if (notices_fail) scene.test.notifier.fail_with("no notification service");

      // What is already done at the moment the notice is shown.
      struct AtNotice {
        std::string state_json;
        std::vector<json> entries;
        size_t follow_ups;
      };
      std::optional<AtNotice> at_notice;
      // Runs as the notice is shown. It first lets any follow-up already started finish, then
      // snapshots state.json, the log and the follow-up count. The checks below require the
      // snapshot to match the final state and to hold no follow-ups. So the record and the entries
      // are saved before the notice, and the follow-up starts only after it.
      scene.test.notifier.on_show([&] {
        scene.app()
            .scheduler()
            .wait_until_idle();  // a follow-up started before the notice ends here
        at_notice = AtNotice{scene.state_json(), scene.entries(), scene.follow_ups()};
      });

      EXPECT_EQ(scene.process(path), row.outcome);
      if (row.notice) {
        // The hook ran even when the notifier was set to fail, so the notice was still attempted.
        ASSERT_TRUE(at_notice);
        EXPECT_EQ(at_notice->state_json, scene.state_json());
        EXPECT_EQ(at_notice->entries, scene.entries());
        EXPECT_EQ(at_notice->follow_ups, 0u);
      }

      const auto record = scene.record_of(path);
      // A record exists exactly when the row names a status. The offline rows name none.
      ASSERT_EQ(record.has_value(), row.record_status.has_value());
      if (record) {
        EXPECT_EQ(record->status, *row.record_status);
        EXPECT_EQ(record->document_id, row.record_id);
        // The record keeps the processed file's path as text.
        EXPECT_EQ(record->path, path.string());
      }

      EXPECT_EQ(scene.events(), row.events);
      auto last = scene.entries().back();
      EXPECT_EQ(last.at("path"), path.string());
      // The digest is compared only on a final entry. A retry entry is checked through its other
      // members alone.
      if (last.at("event") != "retry") {
        EXPECT_EQ(last.at("sha256"), hash_file(path)->sha256);
      }
      json extra = last;
      // Drops the members every entry shares, so the rest can be compared whole with last_extra.
      // erase does nothing for an absent key.
      for (const char* key : {"ts", "event", "path", "sha256"}) extra.erase(key);
      auto expected = row.last_extra;
      // Errors quote the request URL, and the fake service's address changes with each Scene.
      if (expected.contains("error"))
        expected["error"] =
            replaced(expected["error"], "URL", scene.service.base_url() + kDocuments);
      EXPECT_EQ(extra, expected);
      int attempt = 0;
      for (const auto& entry : scene.entries()) {
        // Retry entries number their attempts 1, 2, 3 … in log order.
        if (entry.at("event") == "retry") {
          EXPECT_EQ(entry.at("attempt"), ++attempt);
        }
      }
      // The follow-up waits on the scheduler, not in a sleep of its own.
      EXPECT_EQ(scene.test.clock.sleeps(), expected_sleeps(row.events));

      const auto shown = scene.test.notifier.shown();
      if (row.notice) {
        EXPECT_EQ(shown, std::vector<Notification>{*row.notice});
      } else {
        EXPECT_TRUE(shown.empty());
      }
      // One upload request per attempt.
      EXPECT_EQ(scene.uploads(), row.answers.size());
      EXPECT_EQ(scene.follow_ups(), row.follow_ups);
    }
}

// For a 2xx answer, a body that cannot be read is still an upload, just without an id. Only the
// exact lower-case statuses duplicate and failed change the event. An id is kept when it is text
// of at most kMaxDocumentIdBytes bytes, or an integer that fits int64, which is then written in
// decimal. Otherwise it is dropped. So is every id in an answer past kMaxAnswerBytes.
TEST(ProcessFile, AnswersOfAcceptedUploadsAreReadLeniently) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    const char* event;  // "uploaded", "uploaded_duplicate" or "upload_failed"
    std::optional<std::string> id;
  } cases[] = {
      {"empty body", FakeAnswer::text(200, ""), "uploaded", std::nullopt},
      {"body not JSON", FakeAnswer::text(200, "<html>ok</html>", "text/html"), "uploaded",
       std::nullopt},
      {"body cut short",
       upload_answer(201, {{"status", "duplicate"}, {"documentId", "doc-7"}}).with_cut_body(20),
       "uploaded", std::nullopt},
      {"no results", FakeAnswer::json(200, {{"results", json::array()}}), "uploaded", std::nullopt},
      {"results not objects", FakeAnswer::json(200, {{"results", {1}}}), "uploaded", std::nullopt},
      {"empty result", FakeAnswer::json(200, {{"results", {json::object()}}}), "uploaded",
       std::nullopt},
      {"status Duplicate", upload_answer(200, {{"status", "Duplicate"}}), "uploaded", std::nullopt},
      {"status FAILED", upload_answer(200, {{"status", "FAILED"}}), "uploaded", std::nullopt},
      {"status a number", upload_answer(200, {{"status", 3}}), "uploaded", std::nullopt},
      {"status failed", upload_answer(299, {{"status", "failed"}}), "upload_failed", std::nullopt},
      {"id empty text", upload_answer(200, {{"documentId", ""}}), "uploaded", ""},
      {"id integer", upload_answer(200, {{"documentId", 42}}), "uploaded", "42"},
      {"id negative", upload_answer(200, {{"documentId", -7}}), "uploaded", "-7"},
      {"id largest", upload_answer(200, {{"documentId", INT64_MAX}}), "uploaded",
       "9223372036854775807"},
      {"id too large", upload_answer(200, {{"documentId", uint64_t(INT64_MAX) + 1}}), "uploaded",
       std::nullopt},
      {"id with a fraction", upload_answer(200, {{"documentId", 42.0}}), "uploaded", std::nullopt},
      {"id a bool", upload_answer(200, {{"documentId", true}}), "uploaded", std::nullopt},
      {"id null", upload_answer(200, {{"documentId", nullptr}}), "uploaded", std::nullopt},
      {"id an array", upload_answer(200, {{"documentId", {"a"}}}), "uploaded", std::nullopt},
      {"id an object", upload_answer(200, {{"documentId", {{"id", "a"}}}}), "uploaded",
       std::nullopt},
      {"duplicate with a numeric id",
       upload_answer(200, {{"status", "duplicate"}, {"documentId", 9}}), "uploaded_duplicate", "9"},
      {"answer at the bound",
       upload_answer(200, {{"documentId", "doc-7"}}).padded_to(build::kMaxAnswerBytes), "uploaded",
       "doc-7"},
      {"answer one byte past the bound",
       upload_answer(200, {{"documentId", "doc-7"}}).padded_to(build::kMaxAnswerBytes + 1),
       "uploaded", std::nullopt},
      {"chunked answer of 1.5 GB",
       upload_answer(200, {{"documentId", "doc-7"}}).chunked_with_padding(1'500'000'000),
       "uploaded", std::nullopt},
      {"id at its bound",
       upload_answer(200, {{"documentId", std::string(kMaxDocumentIdBytes, 'd')}}), "uploaded",
       std::string(kMaxDocumentIdBytes, 'd')},
      {"id one byte past its bound",
       upload_answer(200, {{"documentId", std::string(kMaxDocumentIdBytes + 1, 'd')}}), "uploaded",
       std::nullopt},
      {"id filling the answer",
       upload_answer(200, {{"documentId", std::string(build::kMaxAnswerBytes - 100, 'd')}}),
       "uploaded", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.service.enqueue(kDocuments, c.answer);
    const auto path = scene.document("scan.pdf", kContent);
    // Only upload_failed makes the outcome Failed and the record status failed.
    const bool failed = std::string(c.event) == "upload_failed";
    EXPECT_EQ(scene.process(path), failed ? UploadOutcome::Failed : UploadOutcome::Done);
    EXPECT_EQ(scene.events(), std::vector<std::string>{c.event});
    const auto record = scene.record_of(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, failed ? "failed" : "uploaded");
    EXPECT_EQ(record->document_id, c.id);
    // value gives null both for a missing document_id and for a null one, so either matches a case
    // without an id.
    EXPECT_EQ(scene.entries().back().value("document_id", json()), c.id ? json(*c.id) : json());
    // Only a created document with an id is followed up.
    const bool created = std::string(c.event) == "uploaded";
    EXPECT_EQ(scene.follow_ups(), created && c.id ? 1u : 0u);
  }
}

TEST(ProcessFile, OtherStatusCodesAreRetried) {
  // Redirects, 5xx answers and codes outside the usual range are retried. The first attempt's
  // retry entry names the status as "HTTP <code>", and the second attempt succeeds.
  for (int status : {302, 304, 500, 502, 600, 999}) {
    SCOPED_TRACE(status);
    Scene scene;
    scene.service.enqueue(kDocuments, FakeAnswer::text(status, "nope"));
    scene.service.enqueue(kDocuments, upload_answer(201, {{"status", "created"}}));
    const auto path = scene.document("scan.pdf", kContent);
    EXPECT_EQ(scene.process(path), UploadOutcome::Done);
    EXPECT_EQ(scene.events(), (std::vector<std::string>{"retry", "uploaded"}));
    EXPECT_EQ(scene.entries().front().at("error"), "HTTP " + std::to_string(status));
  }
}

// With a 200 ms client timeout, every attempt to a service that never answers times out like a
// dropped connection. The file ends Offline with five retries, no record and no notice.
TEST(ProcessFile, AServiceThatNeverAnswersIsOffline) {
  Scene scene(200ms);
  scene.service.set_default(kDocuments, FakeAnswer::never());
  const auto path = scene.document("scan.pdf", kContent);
  EXPECT_EQ(scene.process(path), UploadOutcome::Offline);
  EXPECT_EQ(scene.events(), retries_then(nullptr));
  EXPECT_FALSE(scene.record_of(path));
  EXPECT_TRUE(scene.test.notifier.shown().empty());
}

// A key header name containing spaces makes each attempt fail before anything reaches the service,
// logged as a builder error. Unlike dropped connections, this ends as a non-permanent failure with
// a failed record and the five-attempts notice.
TEST(ProcessFile, AnInvalidKeyHeaderFailsToBuildFiveTimes) {
  Scene scene;
  scene.configure([](AppConfig& config) { config.api_key_header = "x api key"; });
  const auto path = scene.document("scan.pdf", kContent);
  EXPECT_EQ(scene.process(path), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), retries_then("upload_failed"));
  for (const auto& entry : scene.entries()) {
    if (entry.at("event") == "retry") {
      EXPECT_EQ(entry.at("error").get<std::string>().rfind("builder error", 0), 0u);
    }
  }
  const auto last = scene.entries().back();
  EXPECT_EQ(last.at("permanent"), false);
  EXPECT_EQ(last.at("error").get<std::string>().rfind("builder error", 0), 0u);
  EXPECT_EQ(scene.record_of(path)->status, "failed");
  EXPECT_EQ(scene.test.notifier.shown(), std::vector<Notification>{kFiveFailed});
  EXPECT_EQ(scene.uploads(), 0u);
}

// Identical content under another name is found by its digest. It is logged as skipped_duplicate
// and counted Done without an upload, and the record keeps the first path. A failed record does
// not block anything: the refused content is sent again and becomes uploaded.
TEST(ProcessFile, ContentRecordedAsUploadedIsSkippedAndFailedContentIsSentAgain) {
  Scene scene;
  const auto first = scene.document("scan.pdf", kContent);
  const auto copy = scene.document("copy of scan.pdf", kContent);
  EXPECT_EQ(scene.process(first), UploadOutcome::Done);
  EXPECT_EQ(scene.process(copy), UploadOutcome::Done);
  EXPECT_EQ(scene.uploads(), 1u);
  const auto skipped = scene.entries().back();
  EXPECT_EQ(skipped.at("event"), "skipped_duplicate");
  EXPECT_EQ(skipped.at("path"), copy.string());
  EXPECT_EQ(skipped.at("sha256"), hash_file(copy)->sha256);
  EXPECT_EQ(scene.record_of(copy)->path, first.string());  // the record is unchanged

  const auto refused = scene.document("refused.pdf", "other content");
  scene.service.enqueue(kDocuments, FakeAnswer::json(400, json::object()));
  EXPECT_EQ(scene.process(refused), UploadOutcome::Failed);
  EXPECT_EQ(scene.process(refused), UploadOutcome::Done);
  EXPECT_EQ(scene.record_of(refused)->status, "uploaded");
  // Three uploads: the first scan, the refused attempt and the resend. The copy sent none.
  EXPECT_EQ(scene.uploads(), 3u);
}

// The records are read again for each file, so what another writer (the pruning, a second
// process) changed in between holds for the next file.
TEST(ProcessFile, RecordsChangedBetweenTwoFilesHoldForTheSecond) {
  Scene scene;
  const auto first = scene.document("first.pdf", "%PDF-1.7 first");
  const auto second = scene.document("second.pdf", "%PDF-1.7 second");
  const auto uploaded = [](const std::filesystem::path& path) {
    return FileRecord{path.string(), "uploaded", "doc-1", "2025-03-06T10:00:00+00:00"};
  };
  UploadState both;
  both.files[kOtherKey] = uploaded("/inbox/old.pdf");
  both.files[hash_file(first)->sha256] = uploaded(first);
  both.files[hash_file(second)->sha256] = uploaded(second);
  // Both files are already recorded as uploaded, so processing them sends nothing.
  ASSERT_TRUE(save_state(scene.app(), both));
  EXPECT_EQ(scene.process(first), UploadOutcome::Done);
  EXPECT_EQ(scene.process(second), UploadOutcome::Done);
  EXPECT_EQ(scene.uploads(), 0u);

  // The second's record is gone by the time it comes again.
  UploadState without_second = both;
  without_second.files.erase(hash_file(second)->sha256);
  // The second file's record is removed directly in state.json, without going through the cache
  // that process_file was given.
  ASSERT_TRUE(save_state(scene.app(), without_second));
  scene.service.enqueue(kDocuments, upload_answer(201, {{"status", "created"}}));
  EXPECT_EQ(scene.process(second), UploadOutcome::Done);
  EXPECT_EQ(scene.uploads(), 1u);
  EXPECT_EQ(scene.events(),
            (std::vector<std::string>{"skipped_duplicate", "skipped_duplicate", "uploaded"}));
  EXPECT_EQ(scene.record_of(first)->document_id, "doc-1");  // kept by the upload's save
}

// Without a key, the file gets a single no_api_key entry and ends Failed. There is no record, no
// upload and no notice.
TEST(ProcessFile, WithoutAKeyNothingIsSent) {
  Scene scene;
  ASSERT_TRUE(erase_api_key(scene.app()));
  const auto path = scene.document("scan.pdf", kContent);
  EXPECT_EQ(scene.process(path), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), std::vector<std::string>{"no_api_key"});
  // No digest is taken, so the entry has no sha256.
  EXPECT_EQ(scene.entries().back().size(), 3u);  // ts, event and path only
  EXPECT_FALSE(scene.record_of(path));
  EXPECT_EQ(scene.uploads(), 0u);
  EXPECT_TRUE(scene.test.notifier.shown().empty());
}

// A missing file is a read_error at once, without any stability wait. A file that stays empty is
// slept on 81 times before the same read_error.
TEST(ProcessFile, FilesThatCannotBeReadOrStayEmpty) {
  Scene scene;
  // Removed after it was queued.
  EXPECT_EQ(scene.process(scene.inbox() / "gone.pdf"), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), std::vector<std::string>{"read_error"});
  EXPECT_TRUE(scene.test.clock.sleeps().empty());

  // Empty until the deadline: nothing is logged, recorded or shown.
  const auto empty = scene.document("empty.pdf", "");
  EXPECT_EQ(scene.process(empty), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), std::vector<std::string>{"read_error"});
  EXPECT_EQ(scene.test.clock.sleeps().size(), 81u);
  // Only the seeded older record remains.
  EXPECT_EQ(load_state(scene.app()).files.size(), 1u);
  EXPECT_TRUE(scene.test.notifier.shown().empty());
  EXPECT_EQ(scene.uploads(), 0u);
}

TEST(ProcessFile, AFileThatGoesAwayBetweenAttemptsIsAReadError) {
  Scene scene(300s, FakeClock::Mode::kManual);
  const auto path = scene.document("scan.pdf", kContent);
  scene.service.enqueue(kDocuments, FakeAnswer::json(503, json::object()));
  // The callback removes the file during the 2 s wait after the first 503. The second attempt then
  // cannot read it and ends as read_error, after a single upload and with no record or notice.
  test::SleepDriver driver(scene.test.clock, [&](Clock::Duration sleep) {
    if (sleep == 2s) std::filesystem::remove(path);
    return true;
  });
  EXPECT_EQ(scene.process(path), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), (std::vector<std::string>{"retry", "read_error"}));
  EXPECT_EQ(load_state(scene.app()).files.size(), 1u);
  EXPECT_TRUE(scene.test.notifier.shown().empty());
  EXPECT_EQ(scene.uploads(), 1u);
}

TEST(ProcessFile, ContentRewrittenInPlaceIsNeverRecordedAsUploaded) {
  Scene scene(300s, FakeClock::Mode::kManual);
  const auto path = scene.document("scan.pdf", kContent);
  const std::string measured = hash_file(path)->sha256;
  std::string rewritten = kContent;
  // The last byte is changed, so the size stays the same and only the content differs.
  rewritten.back() = '!';  // same length, other bytes
  scene.service.enqueue(kDocuments, FakeAnswer::json(503, json::object()));
  // The file is rewritten during the 2 s wait after the first attempt's 503. Each later attempt is
  // aborted while sending, and the record under the first digest ends as failed.
  test::SleepDriver driver(scene.test.clock, [&](Clock::Duration sleep) {
    if (sleep == 2s) test::write_file(path, rewritten);
    return true;
  });
  // The service would take every attempt: none may deliver the other bytes under the old digest.
  EXPECT_EQ(scene.process(path), UploadOutcome::Failed);
  EXPECT_EQ(scene.events(), retries_then("upload_failed"));
  const auto entries = scene.entries();
  // Entry 0 is the 503 retry. Entries 1 to 4 are the attempts after the rewrite, each failing
  // while sending.
  for (size_t i = 1; i < 5; ++i)
    EXPECT_EQ(entries[i].at("error"),
              "error sending request for url (" + scene.service.base_url() + kDocuments + ")");
  const auto state = load_state(scene.app());
  ASSERT_EQ(state.files.count(measured), 1u);
  EXPECT_EQ(state.files.at(measured).status, "failed");
  ASSERT_TRUE(scene.service.wait_for_requests(5));  // the aborted ones are recorded as they close
  const auto sent = scene.service.requests_to(kDocuments);
  ASSERT_EQ(sent.size(), 5u);
  // Only the first request's body arrived complete.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_FALSE(sent[i].body_complete);
}

// A name containing a byte that is not UTF-8 is logged and recorded with U+FFFD in its place. The
// notice and the multipart filename use the fallback display name document instead, and the
// content is still sent.
TEST(ProcessFile, ANameThatIsNotUtf8IsAnnouncedAsDocument) {
  Scene scene;
  const auto path = scene.document("scan-\xFF.pdf", kContent);
  scene.service.enqueue(kDocuments, upload_answer(201, {{"status", "created"}}));
  EXPECT_EQ(scene.process(path), UploadOutcome::Done);
  const auto text = (scene.inbox() / "scan-\uFFFD.pdf").string();
  EXPECT_EQ(scene.entries().back().at("path"), text);
  EXPECT_EQ(scene.record_of(path)->path, text);
  const std::vector<Notification> announced{{"Vandrel", "המסמך “document” הועלה ומעובד…"}};
  EXPECT_EQ(scene.test.notifier.shown(), announced);
  const auto sent = scene.service.requests_to(kDocuments).at(0);
  EXPECT_NE(sent.body.find("filename=\"document\""), std::string::npos);
  EXPECT_NE(sent.body.find(kContent), std::string::npos);
}

TEST(ProcessFile, TheFollowUpRunsWithoutBeingWaitedFor) {
  Scene scene(300s, FakeClock::Mode::kManual);
  scene.service.enqueue(kDocuments,
                        upload_answer(201, {{"status", "created"}, {"documentId", "doc-7"}}));
  const auto path = scene.document("scan.pdf", kContent);
  UploadOutcome outcome;
  {
    // Lets the stability check pass.
    test::SleepDriver driver(scene.test.clock, [](Clock::Duration) { return true; });
    // Called directly rather than through Scene::process, which would wait for the scheduler to go
    // idle.
    outcome = process_file(scene.app(), scene.client, scene.records, path);
  }
  EXPECT_EQ(outcome, UploadOutcome::Done);
  // process_file has returned Done, yet the follow-up has asked nothing.
  EXPECT_EQ(scene.follow_ups(), 0u);

  // The follow-up waits 8 s on the clock before it asks.
  Scheduler& scheduler = scene.app().scheduler();
  scheduler.wait_until_idle();
  EXPECT_EQ(scheduler.next_due(), scene.test.clock.now() + 8s);
  // The follow-up asks only once the manual clock reaches its 8 s due time.
  scene.test.clock.advance(8s);
  scheduler.wait_until_idle();
  EXPECT_EQ(scene.follow_ups(), 1u);
}

}  // namespace
}  // namespace vandrel
