/*
 * Drives UploadWorker one step at a time on a fake clock. The tests cover the one-minute tick
 * grid, the hold-off for a path that failed less than a minute ago, the tray text after each
 * outcome, deferring uploads while the service is unreachable and resuming them after a health
 * check, the fair choice between a ready path and a due tick, and what the constructor does.
 * WorkerScene builds a queue pair: the test keeps a sender, and the worker gets the receiver plus
 * a sender of its own, which held-off and deferred paths return through. Each step() reports
 * whether it handled a tick or a path, and the scene reads back requests, log entries and
 * tooltips.
 */
#include "uploader/upload_worker.h"

#include <gtest/gtest.h>

#include "app/shared_state.h"
#include "net/http_client.h"
#include "state/upload_state.h"
#include "support/fake_shell.h"
#include "uploader/upload_fixture.h"
#include "util/fatal.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeAnswer;
using Event = UploadWorker::Event;

constexpr const char* kDocuments = "/api/v1/documents";
constexpr const char* kHealth = "/api/v1/health";
// Tooltip expected while an upload is under way.
const std::string kBusy = "Vandrel — מעלה עכשיו…";
const std::string kReady = "Vandrel — מוכן";

class WorkerScene : public test::UploadFixture {
 public:
  explicit WorkerScene(UploadWorkerTimeouts timeouts = {})
      : channel(make_upload_queue()),
        queue(channel.first),
        status(std::make_shared<UploadStatus>()),
        tray(test.shell.add_tray("tray")) {
    app().manage(status);
    // Answers without a document id: a follow-up task would sleep on the same fake clock as the
    // worker and move the times these tests check.
    service.set_default(kDocuments, test::upload_answer(201, {{"status", "created"}}));
    // Built last, once the status is managed and the default answer is set.
    worker =
        std::make_unique<UploadWorker>(app(), std::move(channel.second), channel.first, timeouts);
  }

  // Steps past ticks until a path was taken; false when none was within `bound` steps.
  bool step_to_path(int bound = 10) {
    for (int i = 0; i < bound; ++i)
      if (worker->step() == Event::kPath) return true;
    return false;
  }

  // Queues `path` and lets the worker take it.
  void handle(const std::filesystem::path& path) {
    queue.send(path);
    ASSERT_TRUE(step_to_path());
  }

  std::vector<std::string> tooltips(size_t from = 0) {
    // Drains pending shell work first so the worker's tooltips are recorded; `from` skips those
    // earlier checks already saw and is clamped to the count.
    test.shell.drain();
    const auto all = tray.tooltips();
    return {all.begin() + long(std::min(from, all.size())), all.end()};
  }

  size_t count(const std::string& event) {
    size_t n = 0;
    // Counts the log entries whose event name matches.
    for (const auto& name : events()) n += name == event;
    return n;
  }

  // The file names of the uploads the service received, in order.
  std::vector<std::string> uploaded_names() {
    std::vector<std::string> names;
    for (const auto& request : service.requests_to(kDocuments)) {
      // Takes the text after the first filename=" (10 characters) up to the next quote; requests
      // without one are skipped.
      const auto at = request.body.find("filename=\"");
      if (at == std::string::npos) continue;
      const auto start = at + 10;
      names.push_back(request.body.substr(start, request.body.find('"', start) - start));
    }
    return names;
  }

  // channel must stay declared before queue, which copies channel.first; the worker receives
  // channel.second by move in the constructor body.
  std::pair<UploadSender, UploadReceiver> channel;
  UploadSender queue;
  std::shared_ptr<UploadStatus> status;
  test::FakeTray& tray;
  std::unique_ptr<UploadWorker> worker;
};

TEST(UploadWorker, TicksOnASixtySecondGridAndSkipsTheTicksItWasBusyFor) {
  WorkerScene scene;
  EXPECT_EQ(scene.worker->step(), Event::kTick);  // the first falls due at once
  EXPECT_EQ(scene.test.clock.elapsed(), 0s);
  EXPECT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.test.clock.elapsed(), 60s);
  // Nothing deferred: a tick asks nothing.
  EXPECT_EQ(scene.service.request_count(), 0u);

  // An empty file keeps the worker busy for 121.5 s, past the ticks at 120 and 180.
  scene.queue.send(scene.document("empty.pdf", ""));
  EXPECT_EQ(scene.worker->step(), Event::kPath);
  // 60 s plus the 121.5 s the empty file took.
  EXPECT_EQ(scene.test.clock.elapsed(), 181500ms);
  EXPECT_EQ(scene.worker->step(), Event::kTick);  // delivered once, late
  EXPECT_EQ(scene.test.clock.elapsed(), 181500ms);
  EXPECT_EQ(scene.worker->step(), Event::kTick);  // then back on the grid
  EXPECT_EQ(scene.test.clock.elapsed(), 240s);
}

TEST(UploadWorker, HoldsOffAPathThatFailedLessThanAMinuteAgo) {
  WorkerScene scene;
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  const auto missing = scene.inbox() / "missing.pdf";
  // At 0 s the missing file fails once, which starts its hold-off.
  scene.handle(missing);
  EXPECT_EQ(scene.status->failed_count, 1u);
  const auto entries = scene.entries().size();
  const auto tooltips = scene.tooltips().size();

  // 30 s later the same path is held off: counts, entries and tooltips stay as they were.
  scene.test.clock.advance(30s);
  scene.handle(missing);
  EXPECT_EQ(scene.status->failed_count, 1u);
  EXPECT_EQ(scene.entries().size(), entries);
  EXPECT_EQ(scene.tooltips().size(), tooltips);

  // At 61 s the minute has passed, so the path is read again and fails again.
  scene.test.clock.advance(31s);
  scene.handle(missing);
  EXPECT_EQ(scene.status->failed_count, 2u);
  EXPECT_EQ(scene.count("read_error"), 2u);
}

TEST(UploadWorker, AHeldOffPathKeepsItsLastEventOnceAndIsQueuedWhenTheHoldOffEnds) {
  WorkerScene scene;
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  scene.test.clock.advance(5s);
  // Saved by removing and creating again: the first event finds no file.
  const auto path = scene.inbox() / "report.pdf";
  scene.handle(path);
  EXPECT_EQ(scene.count("read_error"), 1u);
  // The finished file's events come during the hold-off.
  scene.document("report.pdf", "%PDF-1.7 report");
  scene.test.clock.advance(10s);
  // The events at 15 s and 25 s both fall inside the hold-off that began at 5 s.
  scene.handle(path);
  scene.test.clock.advance(10s);
  scene.handle(path);
  EXPECT_TRUE(scene.uploaded_names().empty());

  // The tick at 60 s, then the end of the hold-off at 65 s brings the path back.
  EXPECT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.worker->step(), Event::kPath);
  EXPECT_EQ(scene.test.clock.elapsed(), 66500ms);  // 65 s, then one stability check
  EXPECT_EQ(scene.uploaded_names(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(scene.status->uploaded_count, 1u);

  // Kept once: nothing more comes of the two events.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.count("skipped_duplicate"), 0u);
  EXPECT_EQ(scene.uploaded_names().size(), 1u);
}

TEST(UploadWorker, ASuccessEndsTheHoldOff) {
  WorkerScene scene;
  const auto path = scene.inbox() / "late.pdf";
  scene.handle(path);  // not there yet: Failed
  scene.test.clock.advance(61s);
  test::write_file(path, "%PDF late");
  // At 61 s the hold-off is over and the file now exists.
  scene.handle(path);
  EXPECT_EQ(scene.status->uploaded_count, 1u);

  // Gone again right away: its failure is not held off, since the success removed the stamp.
  std::filesystem::remove(path);
  scene.handle(path);
  EXPECT_EQ(scene.status->failed_count, 2u);
  scene.handle(path);  // but this new failure is
  EXPECT_EQ(scene.status->failed_count, 2u);
  EXPECT_EQ(scene.count("read_error"), 2u);
}

TEST(UploadWorker, TheTrayTextFollowsEachOutcome) {
  WorkerScene scene;
  scene.handle(scene.document("a.pdf", "%PDF a"));
  // Two busy texts come before each result; later checks pass an offset to skip the texts already
  // compared.
  EXPECT_EQ(scene.tooltips(),
            (std::vector<std::string>{kBusy, kBusy, "Vandrel — 1 מסמכים עלו מאז ההפעלה"}));

  scene.handle(scene.inbox() / "missing.pdf");
  EXPECT_EQ(scene.tooltips(3),
            (std::vector<std::string>{kBusy, kBusy, "Vandrel — 1 עלו · 1 נכשלו"}));

  scene.service.set_default(kDocuments, FakeAnswer::drop());
  scene.handle(scene.document("b.pdf", "%PDF b"));
  // A dropped upload counts as neither uploaded nor failed, since the path is deferred, so the
  // tooltip returns to the earlier totals.
  EXPECT_EQ(scene.tooltips(6), (std::vector<std::string>{kBusy, "Vandrel — 1 עלו · 1 נכשלו"}));
  EXPECT_EQ(scene.status->uploaded_count, 1u);
  EXPECT_EQ(scene.status->failed_count, 1u);
  EXPECT_FALSE(scene.status->busy);
}

TEST(UploadWorker, WorksWithoutTheSharedStatus) {
  test::UploadFixture fx;
  auto [tx, rx] = make_upload_queue();
  fx.test.shell.add_tray("tray");
  UploadWorker worker(fx.app(), std::move(rx), tx);
  tx.send(fx.document("a.pdf", "%PDF a"));
  // No UploadStatus is managed here; the upload still succeeds and logs only its event.
  while (worker.step() != Event::kPath) {
  }
  EXPECT_EQ(fx.events(), std::vector<std::string>{"uploaded"});
}

TEST(UploadWorker, DefersOfflinePathsUntilAHealthCheckSucceeds) {
  WorkerScene scene;
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  scene.service.set_default(kDocuments, FakeAnswer::drop());
  // Uploads drop and health checks get 503, so all three files are deferred.
  scene.service.set_default(kHealth, FakeAnswer::json(503, json::object()));
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
    scene.handle(scene.document(name, std::string("%PDF ") + name));

  std::vector<json> deferred;
  for (const auto& entry : scene.entries())
    if (entry.at("event") == "offline_deferred") deferred.push_back(entry);
  ASSERT_EQ(deferred.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // pending grows by one with each deferred path.
    EXPECT_EQ(deferred[i].at("pending"), i + 1);
    EXPECT_EQ(deferred[i].at("path"),
              (scene.inbox() / std::string(1, char('a' + i))).string() + ".pdf");
  }
  EXPECT_EQ(scene.status->uploaded_count + scene.status->failed_count, 0u);
  // Nothing is written to the upload records while offline.
  EXPECT_TRUE(load_state(scene.app()).files.empty());

  // A check answered 503 changes nothing.
  const auto checks = scene.service.requests_to(kHealth).size();
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.service.requests_to(kHealth).size(), checks + 1);
  EXPECT_EQ(scene.count("back_online"), 0u);

  scene.service.set_default(kHealth, FakeAnswer::json(200, {{"status", "ok"}}));
  scene.service.set_default(kDocuments, test::upload_answer(201, {{"status", "created"}}));
  const auto uploads_before = scene.uploaded_names().size();
  // A successful check on the next tick logs back_online with an empty path and the number of
  // paths resumed.
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  const auto back = scene.entries().back();
  EXPECT_EQ(back.at("event"), "back_online");
  EXPECT_EQ(back.at("path"), "");
  EXPECT_EQ(back.at("resuming"), 3);
  const auto check = scene.service.requests_to(kHealth).back();
  EXPECT_EQ(check.method, "GET");
  // The health check is a GET without the key header.
  EXPECT_FALSE(check.header("authorization"));

  // The deferred paths come back in the order they were deferred.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(scene.step_to_path());
  const auto names = scene.uploaded_names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + long(uploads_before), names.end()),
            (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"}));
  EXPECT_EQ(scene.status->uploaded_count, 3u);

  // Nothing waits any more: later ticks ask nothing.
  const auto all_checks = scene.service.requests_to(kHealth).size();
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.service.requests_to(kHealth).size(), all_checks);
}

TEST(UploadWorker, DeferredPathsGoBackBehindWhatTheQueueHolds) {
  WorkerScene scene;
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  scene.service.set_default(kDocuments, FakeAnswer::drop());
  scene.service.set_default(kHealth, FakeAnswer::json(503, json::object()));
  for (const char* name : {"a.pdf", "b.pdf"})
    scene.handle(scene.document(name, std::string("%PDF ") + name));

  scene.service.set_default(kHealth, FakeAnswer::json(200, json::object()));
  scene.service.set_default(kDocuments, test::upload_answer(201, {{"status", "created"}}));
  scene.test.clock.advance(60s);  // a tick is due
  // A new file arrives before each step, which takes either the file or the due tick; once the
  // tick was taken, the last new file is still in the queue.
  std::string waiting;
  // Stops once the tick that finds the service healthy has run, with at most 50 tries.
  for (int i = 0; scene.count("back_online") == 0; ++i) {
    ASSERT_LT(i, 50) << "the due tick was never taken";
    waiting = "new-" + std::to_string(i) + ".pdf";
    scene.queue.send(scene.document(waiting, "%PDF " + waiting));
    scene.worker->step();
  }

  const auto before = scene.uploaded_names().size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(scene.step_to_path());
  const auto names = scene.uploaded_names();
  EXPECT_EQ(std::vector<std::string>(names.begin() + long(before), names.end()),
            (std::vector<std::string>{waiting, "a.pdf", "b.pdf"}));
}

TEST(UploadWorker, APathDeferredTwiceWaitsOnce) {
  WorkerScene scene;
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  scene.service.set_default(kDocuments, FakeAnswer::drop());
  scene.service.set_default(kHealth, FakeAnswer::json(503, json::object()));
  const auto path = scene.document("a.pdf", "%PDF a");
  scene.handle(path);
  // A second spelling of the same path, with a doubled slash and a dot component.
  scene.handle(scene.inbox().string() + "//./a.pdf");  // the same components

  std::vector<json> pending;
  for (const auto& entry : scene.entries())
    if (entry.at("event") == "offline_deferred") pending.push_back(entry.at("pending"));
  // The second deferral of the same path does not add to the pending count.
  EXPECT_EQ(pending, (std::vector<json>{1, 1}));

  // A 204 answer also counts as healthy.
  scene.service.set_default(kHealth, FakeAnswer::json(204, json::object()));
  while (scene.count("back_online") == 0) ASSERT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.entries().back().at("resuming"), 1);
}

TEST(UploadWorker, AHealthCheckThatTimesOutChangesNothing) {
  WorkerScene scene(UploadWorkerTimeouts{.health_check = 200ms});
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  scene.service.set_default(kDocuments, FakeAnswer::drop());
  scene.handle(scene.document("a.pdf", "%PDF a"));
  // The first check never answers and is cut off by the 200 ms health timeout; the next one gets
  // 200.
  scene.service.enqueue(kHealth, FakeAnswer::never());
  scene.service.enqueue(kHealth, FakeAnswer::json(200, json::object()));

  ASSERT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.count("back_online"), 0u);
  ASSERT_EQ(scene.worker->step(), Event::kTick);
  EXPECT_EQ(scene.count("back_online"), 1u);
  // Exactly two checks: one timed out and one succeeded.
  EXPECT_EQ(scene.service.requests_to(kHealth).size(), 2u);
}

TEST(UploadWorker, ChoosesFairlyBetweenAReadyPathAndADueTick) {
  test::UploadFixture fx;
  int paths = 0, ticks = 0;
  // Each round has a fresh worker with a due tick and a queued path both ready, so step() must
  // pick one.
  for (int i = 0; i < 100; ++i) {
    auto [tx, rx] = make_upload_queue();
    UploadWorker worker(fx.app(), std::move(rx), tx);  // its first tick is due at once
    tx.send(fx.inbox() / ("missing-" + std::to_string(i) + ".pdf"));
    (worker.step() == Event::kPath ? paths : ticks)++;
  }
  // Either way round, fewer than 25 of 100 has a chance below one in a million.
  EXPECT_GE(paths, 25);
  EXPECT_GE(ticks, 25);
}

TEST(UploadWorker, WithoutAClientItStopsWithAFatalErrorAndTakesNothing) {
  test::UploadFixture scene;
  // Every client build fails, so the constructor must throw FatalError before it takes a path or
  // writes an entry.
  scene.test.http_clients = [](std::chrono::milliseconds) -> Result<std::unique_ptr<HttpClient>> {
    return make_error("no TLS backend");
  };
  auto [queue, paths] = make_upload_queue();
  queue.send(scene.document("scan.pdf", "content"));
  try {
    UploadWorker worker(scene.app(), std::move(paths), queue);
    FAIL() << "the worker started without a client";
  } catch (const FatalError& error) {
    // The build error appears after the "http client: " prefix.
    EXPECT_EQ(std::string(error.what()), "http client: no TLS backend");
  }
  EXPECT_EQ(scene.service.request_count(), 0u);
  EXPECT_TRUE(scene.entries().empty());
}

TEST(UploadWorker, PrunesTheRecordsWhenItStarts) {
  test::UploadFixture fx;
  UploadState state;
  // Two failed records with different timestamps; only the later one survives the worker's start.
  state.files["old"] =
      FileRecord{"/inbox/old.pdf", "failed", std::nullopt, "2025-03-05T14:05:09+00:00"};
  state.files["new"] =
      FileRecord{"/inbox/new.pdf", "failed", std::nullopt, "2025-03-07T13:05:09+00:00"};
  ASSERT_TRUE(save_state(fx.app(), state));
  auto [tx, rx] = make_upload_queue();
  UploadWorker worker(fx.app(), std::move(rx), tx);
  const auto kept = load_state(fx.app()).files;
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.count("new"), 1u);
}

}  // namespace
}  // namespace vandrel
