/*
 * Tests follow_up_document, which asks the service for an uploaded document by id after waits of
 * 8, 20 and 40 seconds, until the amount is known, and then shows a notice built from
 * document_line. Scene runs each follow-up through the app's scheduler on a manual fake clock, so
 * that run_scheduled gives back the waits and the fake service counts the GET requests to the
 * document path. A missing key, a client that cannot be built, or a 401 or 403 ends the follow-up
 * silently. Other answers without an amount lead to the next wait.
 */
#include "uploader/follow_up.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "runtime/scheduler.h"
#include "support/fake_notifier.h"
#include "support/scheduled_time.h"
#include "uploader/upload_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;
using test::Notification;

// The path for doc-7, the id Scene::follow_up uses by default.
constexpr const char* kDocument = "/api/v1/documents/doc-7";
// The amount is null, so read_document_details gives nothing and the follow-up keeps waiting.
const json kNotReadYet = {{"data", {{"totalAmount", nullptr}, {"status", "processing"}}}};
const json kRead = {
    {"data", {{"totalAmount", 120}, {"currency", "USD"}, {"supplierName", "North Ltd"}}}};
// The body is the file's display name, a colon, and document_line's text for kRead.
const Notification kReadNotice{"Vandrel — נקלט ✓", "scan.pdf: $120 · North Ltd"};

// A follow-up on a clock that moves only from one of its waits to the next.
struct Scene : test::UploadFixture {
  // In manual mode, time moves only when a test or run_scheduled moves it, so each wait can be
  // observed.
  Scene() : UploadFixture(test::FakeClock::Mode::kManual) {}

  // Runs the follow-up to its end and gives its waits.
  std::vector<Clock::Duration> follow_up(std::string id = "doc-7") {
    follow_up_document(app(), std::move(id), "scan.pdf");
    return test::run_scheduled(test.clock, app().scheduler());
  }
  size_t asked() { return service.requests_to(kDocument).size(); }
  std::vector<Notification> shown() { return test.notifier.shown(); }
};

class FollowUp : public ::testing::Test {
 protected:
  Scene fx;
};

TEST_F(FollowUp, AsksThreeTimesWithGrowingWaitsAndEndsSilently) {
  // The key header of the uploads does not apply here.
  fx.configure([](AppConfig& config) { config.api_key_header = "x-api-key"; });
  fx.service.set_default(kDocument, FakeAnswer::json(200, kNotReadYet));
  // Three unread answers use up all three asks. No fourth wait follows the last one, and nothing
  // is shown.
  EXPECT_EQ(fx.follow_up(), (std::vector<Clock::Duration>{8s, 20s, 40s}));
  ASSERT_EQ(fx.asked(), 3u);
  for (const auto& request : fx.service.requests_to(kDocument)) {
    EXPECT_EQ(request.method, "GET");
    // The document request carries the key as a Bearer authorization header, even when
    // api_key_header is set to something else.
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + test::kTestKey);
    EXPECT_FALSE(request.header("x-api-key"));
  }
  EXPECT_TRUE(fx.shown().empty());
}

TEST_F(FollowUp, TellsTheAmountOnceItIsKnown) {
  fx.service.enqueue(kDocument, FakeAnswer::json(200, kRead));
  // The first answer already has the amount, so the follow-up ends after its first wait.
  EXPECT_EQ(fx.follow_up(), std::vector<Clock::Duration>{8s});
  EXPECT_EQ(fx.asked(), 1u);
  EXPECT_EQ(fx.shown(), std::vector<Notification>{kReadNotice});
}

TEST_F(FollowUp, AnAnswerAtTheBoundIsRead) {
  // An answer exactly kMaxAnswerBytes long is still parsed. One byte more is refused, as a case
  // further down shows.
  fx.service.enqueue(kDocument, FakeAnswer::json(200, kRead).padded_to(build::kMaxAnswerBytes));
  EXPECT_EQ(fx.follow_up(), std::vector<Clock::Duration>{8s});
  EXPECT_EQ(fx.shown(), std::vector<Notification>{kReadNotice});
}

TEST_F(FollowUp, AsksNoSoonerThanItsWaitAndHoldsNoThreadMeanwhile) {
  fx.service.set_default(kDocument, FakeAnswer::json(200, kNotReadYet));
  Scheduler& scheduler = fx.app().scheduler();
  // Fifty follow-ups at once must each sit as a pending scheduler task, not as a thread blocked on
  // the clock.
  for (int i = 0; i < 50; ++i) follow_up_document(fx.app(), "doc-7", "scan.pdf");
  scheduler.wait_until_idle();
  EXPECT_EQ(scheduler.pending(), 50u);
  // The clock's one waiter is the scheduler's timer thread.
  EXPECT_EQ(fx.test.clock.blocked(), 1);
  // One millisecond short of the first wait, nothing is asked. The last millisecond releases all
  // fifty.
  fx.test.clock.advance(8s - 1ms);
  scheduler.wait_until_idle();
  EXPECT_EQ(fx.asked(), 0u);
  fx.test.clock.advance(1ms);
  scheduler.wait_until_idle();
  EXPECT_EQ(fx.asked(), 50u);
  // After asking, each follow-up's next task is due 20 s later.
  EXPECT_EQ(scheduler.next_due(), fx.test.clock.now() + 20s);
}

TEST_F(FollowUp, AnswersWithoutAnAmountLeadToTheNextWait) {
  struct Case {
    const char* name;
    FakeAnswer first;
  } cases[] = {
      {"404 with an error object", FakeAnswer::json(404, {{"error", "not found"}})},
      {"503", FakeAnswer::json(503, json::object())},
      {"not JSON", FakeAnswer::text(200, "<html>")},
      {"amount as text", FakeAnswer::json(200, {{"data", {{"totalAmount", "120.00"}}}})},
      {"dropped connection", FakeAnswer::drop()},
      {"read, one byte past the answer bound",
       FakeAnswer::json(200, kRead).padded_to(build::kMaxAnswerBytes + 1)},
      {"read, chunked past the answer bound",
       FakeAnswer::json(200, kRead).chunked_with_padding(50'000'000)},
  };
  // Each case gets a fresh Scene so that queued answers do not carry over. The second answer,
  // kRead, shows that the follow-up went on to its second wait.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.service.enqueue(kDocument, c.first);
    scene.service.enqueue(kDocument, FakeAnswer::json(200, kRead));
    EXPECT_EQ(scene.follow_up(), (std::vector<Clock::Duration>{8s, 20s}));
    EXPECT_EQ(scene.asked(), 2u);
    EXPECT_EQ(scene.shown(), std::vector<Notification>{kReadNotice});
  }
}

TEST_F(FollowUp, UnauthorisedAnswersEndIt) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    Scene scene;
    scene.service.enqueue(kDocument, FakeAnswer::json(200, kNotReadYet));
    scene.service.enqueue(kDocument, FakeAnswer::json(status, kRead));
    // The unread first answer leads to the 20 s wait. A 401 or 403 on the second ask then ends the
    // follow-up, even though that body holds an amount.
    EXPECT_EQ(scene.follow_up(), (std::vector<Clock::Duration>{8s, 20s}));
    EXPECT_EQ(scene.asked(), 2u);
    EXPECT_TRUE(scene.shown().empty());
  }
}

TEST_F(FollowUp, WithoutAKeyNothingIsAsked) {
  ASSERT_TRUE(erase_api_key(fx.app()));
  // Without a stored key, not even the first wait is scheduled.
  EXPECT_TRUE(fx.follow_up().empty());
  EXPECT_EQ(fx.service.request_count(), 0u);
}

TEST_F(FollowUp, AClientThatCannotBeBuiltEndsItSilently) {
  fx.test.http_clients = [](std::chrono::milliseconds) -> Result<std::unique_ptr<HttpClient>> {
    return make_error("no client");
  };
  // The first wait still passes, but no request is made and nothing is shown.
  EXPECT_EQ(fx.follow_up(), std::vector<Clock::Duration>{8s});
  EXPECT_EQ(fx.service.request_count(), 0u);
  EXPECT_TRUE(fx.shown().empty());
}

TEST_F(FollowUp, TheIdCannotChangeThePathItAsksFor) {
  // A base ending in two slashes still gives single slashes before api. The id's slashes, dots and
  // query signs are encoded, so the request stays on the documents path.
  fx.configure([&](AppConfig& config) { config.api_base = fx.service.base_url() + "//"; });
  fx.follow_up("../../desktop/disconnect?x=1");
  const auto requests = fx.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/documents/..%2F..%2Fdesktop%2Fdisconnect%3Fx%3D1");
  // No request reached the path that the id spells out.
  EXPECT_TRUE(fx.service.requests_to("/api/v1/desktop/disconnect").empty());
}

}  // namespace
}  // namespace vandrel
