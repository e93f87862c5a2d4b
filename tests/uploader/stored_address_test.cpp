// A stored service address that is no web address: uploads fail with an error of their own, a
// follow-up ends silently and a health check finds no service; nothing ends the process.

#include <gtest/gtest.h>

#include "app/upload_queue.h"
#include "net/http_client.h"
#include "state/upload_state_cache.h"
#include "support/scheduled_time.h"
#include "support/stored_addresses.h"
#include "uploader/follow_up.h"
#include "uploader/process_file.h"
#include "uploader/upload_fixture.h"
#include "uploader/upload_worker.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;

void store_address(test::UploadFixture& fx, const std::string& address) {
  // configure puts the fake service's address in first, so `address` replaces it.
  fx.configure([&](AppConfig& config) { config.api_base = address; });
}

TEST(StoredAddress, AnUploadFailsAfterItsAttemptsWithTheClientsError) {
  // Each unusable address gets a fresh fixture, so one case's settings cannot leak into the next.
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    test::UploadFixture fx;
    store_address(fx, stored);
    auto client = HttpClient::build(10s).value();
    UploadStateCache records;
    EXPECT_EQ(process_file(fx.app(), *client, records, fx.document("a.pdf", "%PDF a")),
              UploadOutcome::Failed);
    const auto entries = fx.entries();
    // Five "retry" entries and then one "upload_failed" entry.
    ASSERT_EQ(entries.size(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(entries[i]["event"], "retry");
    EXPECT_EQ(entries[5]["event"], "upload_failed");
    // The client's "builder error" text is logged as is, and the failure is marked as not
    // permanent.
    EXPECT_EQ(entries[5]["error"], "builder error");
    EXPECT_EQ(entries[5]["permanent"], false);
    // The failure produces exactly one notification.
    EXPECT_EQ(fx.test.notifier.shown().size(), 1u);
  }
}

TEST(StoredAddress, AFollowUpAsksItsThreeTimesAndEndsSilently) {
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    // A manual clock lets run_scheduled step through the follow-up's scheduled tasks and report
    // their delays.
    test::UploadFixture fx(test::FakeClock::Mode::kManual);
    store_address(fx, stored);
    follow_up_document(fx.app(), "doc-7", "scan.pdf");
    // The follow-up asks three times, after 8 s, 20 s and 40 s, and nothing is scheduled after the
    // third.
    EXPECT_EQ(test::run_scheduled(fx.test.clock, fx.app().scheduler()),
              (std::vector<Clock::Duration>{8s, 20s, 40s}));
    EXPECT_TRUE(fx.test.notifier.shown().empty());
  }
}

TEST(StoredAddress, AHealthCheckFindsNoServiceUntilTheAddressIsOneAgain) {
  for (const auto& stored : test::unusable_addresses()) {
    SCOPED_TRACE(stored);
    test::UploadFixture fx;
    auto [queue, receiver] = make_upload_queue();
    UploadWorker worker(fx.app(), std::move(receiver), queue);
    // The first step is a tick, before any document is queued.
    ASSERT_EQ(worker.step(), UploadWorker::Event::kTick);
    // The service was down when the file came, and then the address was changed.
    fx.service.set_default("/api/v1/documents", FakeAnswer::drop());
    fx.service.set_default("/api/v1/health", FakeAnswer::json(200, json::object()));
    queue.send(fx.document("a.pdf", "%PDF a"));
    ASSERT_EQ(worker.step(), UploadWorker::Event::kPath);
    ASSERT_EQ(fx.events().back(), "offline_deferred");
    store_address(fx, stored);

    // With an unusable address the tick sends no health request, so the state stays deferred.
    ASSERT_EQ(worker.step(), UploadWorker::Event::kTick);
    EXPECT_EQ(fx.events().back(), "offline_deferred");
    EXPECT_TRUE(fx.service.requests_to("/api/v1/health").empty());

    // Calling configure with no change writes the fake service's address back, and the next tick
    // finds the service.
    fx.configure([](AppConfig&) {});
    ASSERT_EQ(worker.step(), UploadWorker::Event::kTick);
    EXPECT_EQ(fx.events().back(), "back_online");
  }
}

}  // namespace
}  // namespace vandrel
