// The processing of a file while state.json exists but cannot be read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "config/file_access.h"
#include "net/http_client.h"
#include "runtime/scheduler.h"
#include "state/upload_state.h"
#include "state/upload_state_cache.h"
#include "uploader/process_file.h"
#include "uploader/upload_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;

constexpr const char* kDocuments = "/api/v1/documents";

// The whole file is read as raw bytes so the test can compare them exactly before and after
// processing.
std::string file_bytes(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The upload goes on, the records on disk stay as they are, and the file's entry says why no
// record was saved.
TEST(ProcessFileWithUnreadableRecords, UploadsAndLeavesTheRecordsAlone) {
  const struct {
    const char* name;
    FakeAnswer answer;
    UploadOutcome outcome;
    const char* event;
  } cases[] = {
      {"created", test::upload_answer(201, {{"status", "created"}}), UploadOutcome::Done,
       "uploaded"},
      {"duplicate", test::upload_answer(200, {{"status", "duplicate"}}), UploadOutcome::Done,
       "uploaded_duplicate"},
      {"refused", FakeAnswer::json(404, json::object()), UploadOutcome::Failed, "upload_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::UploadFixture scene;
    const auto client = HttpClient::build(300s).value();
    UploadState state;
    state.files[std::string(64, '0')] =
        FileRecord{"/inbox/old.pdf", "uploaded", "doc-0", "2025-03-06T10:00:00+00:00"};
    ASSERT_TRUE(save_state(scene.app(), state));
    const auto records = state_path(scene.app());
    // The bytes are captured before permissions are removed, while the file can still be read.
    const std::string bytes = file_bytes(records);
    // Mode 0 removes every permission bit, so opening the records file fails.
    ASSERT_EQ(chmod(records.c_str(), 0), 0);
    scene.service.enqueue(kDocuments, c.answer);
    const auto path = scene.document("scan.pdf", "%PDF-1.7 invoice");

    // No case expects Offline, so if process_file never assigned the outcome, the check below
    // would fail.
    UploadOutcome outcome = UploadOutcome::Offline;
    test::run_without_permission_override([&] {
      UploadStateCache cache;
      outcome = process_file(scene.app(), *client, cache, path);
      // Waiting until the scheduler is idle lets any background work finish before the file is
      // inspected.
      scene.app().scheduler().wait_until_idle();
    });
    // Read permission is restored before the checks, so file_bytes works and the file can be
    // cleaned up even if an ASSERT below returns early.
    ASSERT_EQ(chmod(records.c_str(), 0600), 0);

    EXPECT_EQ(outcome, c.outcome);
    // Exactly one request in every case, including the 404.
    EXPECT_EQ(scene.service.requests_to(kDocuments).size(), 1u);
    // Unchanged bytes show that no record was written over the unreadable file.
    EXPECT_EQ(file_bytes(records), bytes);
    const auto entries = scene.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().at("event"), c.event);
    // The last entry carries the system's error text for the failed read.
    EXPECT_EQ(entries.back().value("state_error", ""), "Permission denied (os error 13)");
  }
}

}  // namespace
}  // namespace vandrel
