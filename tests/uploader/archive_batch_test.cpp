// A user's archive queued at once, at a small size: the real worker and upload path against the
// fake service, which answers each upload with an id of its own and each follow-up request with a
// document not read yet.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/shared_state.h"
#include "runtime/scheduler.h"
#include "state/upload_state.h"
#include "support/scheduled_time.h"
#include "uploader/upload_fixture.h"
#include "uploader/upload_worker.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;

constexpr int kArchive = 300;

TEST(ArchiveBatch, EachDocumentIsUploadedAndRecordedOnceAndItsFollowUpWaitsOnTheScheduler) {
  test::UploadFixture scene(test::FakeClock::Mode::kManual);
  // Written long before, as the files of an old archive are: no stability wait.
  scene.test.clock.set_utc(std::chrono::system_clock::now() + 1h);
  auto created =
      test::upload_answer(201, {{"status", "created"}, {"documentId", "doc-{n}"}}).numbered("{n}");
  created.discard_body = true;
  scene.service.set_default("/api/v1/documents", created);
  scene.service.set_default(
      "/api/v1/documents/*",
      FakeAnswer::json(200, {{"data", {{"totalAmount", nullptr}, {"status", "processing"}}}}));
  const auto status = std::make_shared<UploadStatus>();
  scene.app().manage(status);

  auto [queue, received] = make_upload_queue();
  for (int i = 0; i < kArchive; ++i) {
    const auto path = scene.document("archive/scan-" + std::to_string(i) + ".pdf",
                                     "%PDF-1.4 archive document " + std::to_string(i));
    queue.send(path.string());
  }
  UploadWorker worker(scene.app(), std::move(received), queue);
  for (int steps = 0; status->uploaded_count + status->failed_count < kArchive; ++steps) {
    ASSERT_LT(steps, 2 * kArchive);
    ASSERT_NE(worker.step(), UploadWorker::Event::kClosed);
  }
  EXPECT_EQ(status->failed_count, 0u);

  // Once each, under its own id, all recorded.
  const auto uploads = scene.service.requests_to("/api/v1/documents");
  ASSERT_EQ(uploads.size(), size_t{kArchive});
  for (const auto& upload : uploads) EXPECT_TRUE(upload.body_complete);
  const UploadState records = load_state(scene.app());
  ASSERT_EQ(records.files.size(), size_t{kArchive});
  std::set<std::string> ids;
  for (const auto& [key, record] : records.files) {
    EXPECT_EQ(record.status, "uploaded");
    ids.insert(record.document_id.value_or(""));
  }
  EXPECT_EQ(ids.size(), size_t{kArchive});

  // Every follow-up waits, and the scheduler's timer thread is the one thread that waits.
  Scheduler& scheduler = scene.app().scheduler();
  scheduler.wait_until_idle();
  EXPECT_EQ(scheduler.pending(), size_t{kArchive});
  EXPECT_EQ(scene.test.clock.blocked(), 1);
  EXPECT_EQ(scene.service.request_count(), size_t{kArchive});

  EXPECT_EQ(test::run_scheduled(scene.test.clock, scheduler),
            (std::vector<Clock::Duration>{8s, 20s, 40s}));
  std::map<std::string, int> asked;
  for (const auto& request : scene.service.requests())
    if (request.path != "/api/v1/documents") ++asked[request.path];
  ASSERT_EQ(asked.size(), size_t{kArchive});
  for (const auto& id : ids) EXPECT_EQ(asked["/api/v1/documents/" + id], 3) << id;
}

}  // namespace
}  // namespace vandrel
