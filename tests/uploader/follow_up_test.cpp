#include "uploader/follow_up.h"

#include <gtest/gtest.h>

#include "support/fake_notifier.h"
#include "uploader/upload_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;
using test::Notification;

constexpr const char* kDocument = "/api/v1/documents/doc-7";
const json kNotReadYet = {{"data", {{"totalAmount", nullptr}, {"status", "processing"}}}};
const json kRead = {
    {"data", {{"totalAmount", 120}, {"currency", "USD"}, {"supplierName", "North Ltd"}}}};
const Notification kReadNotice{"Vandrel — נקלט ✓", "scan.pdf: $120 · North Ltd"};

class FollowUp : public ::testing::Test {
 protected:
  void run(std::string id = "doc-7") { follow_up_document(fx.app(), std::move(id), "scan.pdf"); }
  std::vector<Clock::Duration> sleeps() { return fx.test.clock.sleeps(); }
  size_t asked() { return fx.service.requests_to(kDocument).size(); }
  std::vector<Notification> shown() { return fx.test.notifier.shown(); }

  test::UploadFixture fx;
};

TEST_F(FollowUp, AsksThreeTimesWithGrowingWaitsAndEndsSilently) {
  // The key header of the uploads does not apply here.
  fx.configure([](AppConfig& config) { config.api_key_header = "x-api-key"; });
  fx.service.set_default(kDocument, FakeAnswer::json(200, kNotReadYet));
  run();
  EXPECT_EQ(sleeps(), (std::vector<Clock::Duration>{8s, 20s, 40s}));
  ASSERT_EQ(asked(), 3u);
  for (const auto& request : fx.service.requests_to(kDocument)) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + test::kTestKey);
    EXPECT_FALSE(request.header("x-api-key"));
  }
  EXPECT_TRUE(shown().empty());
}

TEST_F(FollowUp, TellsTheAmountOnceItIsKnown) {
  fx.service.enqueue(kDocument, FakeAnswer::json(200, kRead));
  run();
  EXPECT_EQ(sleeps(), std::vector<Clock::Duration>{8s});
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(shown(), std::vector<Notification>{kReadNotice});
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::UploadFixture scene;
    scene.service.enqueue(kDocument, c.first);
    scene.service.enqueue(kDocument, FakeAnswer::json(200, kRead));
    follow_up_document(scene.app(), "doc-7", "scan.pdf");
    EXPECT_EQ(scene.test.clock.sleeps(), (std::vector<Clock::Duration>{8s, 20s}));
    EXPECT_EQ(scene.service.requests_to(kDocument).size(), 2u);
    EXPECT_EQ(scene.test.notifier.shown(), std::vector<Notification>{kReadNotice});
  }
}

TEST_F(FollowUp, UnauthorisedAnswersEndIt) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    test::UploadFixture scene;
    scene.service.enqueue(kDocument, FakeAnswer::json(200, kNotReadYet));
    scene.service.enqueue(kDocument, FakeAnswer::json(status, kRead));
    follow_up_document(scene.app(), "doc-7", "scan.pdf");
    EXPECT_EQ(scene.test.clock.sleeps(), (std::vector<Clock::Duration>{8s, 20s}));
    EXPECT_EQ(scene.service.requests_to(kDocument).size(), 2u);
    EXPECT_TRUE(scene.test.notifier.shown().empty());
  }
}

TEST_F(FollowUp, WithoutAKeyNothingIsAsked) {
  ASSERT_TRUE(erase_api_key(fx.app()));
  run();
  EXPECT_EQ(fx.service.request_count(), 0u);
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(FollowUp, TheIdCannotChangeThePathItAsksFor) {
  fx.configure([&](AppConfig& config) { config.api_base = fx.service.base_url() + "//"; });
  run("../../desktop/disconnect?x=1");
  const auto requests = fx.service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/documents/..%2F..%2Fdesktop%2Fdisconnect%3Fx%3D1");
  EXPECT_TRUE(fx.service.requests_to("/api/v1/desktop/disconnect").empty());
}

}  // namespace
}  // namespace vandrel
