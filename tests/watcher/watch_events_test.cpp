/*
 * Tests handle_watch_events, which turns a batch of watch results into uploads. A batch of events
 * has each uploadable path queued, depending on the event kind. A batch of errors queues nothing,
 * and a closed queue must not break the handler.
 */
#include "watcher/watch_events.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

TEST(HandleWatchEvents, PassesCreateModifyAndUnspecifiedOnly) {
  test::TempDir temp;
  const fs::path doc = temp.path() / "scan.pdf";
  test::write_file(doc);
  // Each kind is paired with whether its event should queue the document.
  const std::pair<WatchEventKind, bool> cases[] = {
      {WatchEventKind::kUnspecified, true}, {WatchEventKind::kCreate, true},
      {WatchEventKind::kModify, true},      {WatchEventKind::kAccess, false},
      {WatchEventKind::kRemove, false},     {WatchEventKind::kOther, false},
  };
  auto [tx, rx] = make_upload_queue();
  for (const auto& [kind, passes] : cases) {
    handle_watch_events(tx, std::vector<WatchEvent>{{kind, {doc}}});
    // Draining after each case keeps the count to the one event just handled.
    EXPECT_EQ(test::drain(rx).size(), passes ? 1u : 0u) << static_cast<int>(kind);
  }
}

TEST(HandleWatchEvents, QueuesUploadablePathsInBatchOrderWithoutDeDuplicating) {
  test::TempDir temp;
  const fs::path a = temp.path() / "a.pdf", b = temp.path() / "b.jpg", c = temp.path() / "c.png";
  for (const auto& path : {a, b, c}) test::write_file(path);
  test::write_file(temp.path() / "notes.txt");
  auto [tx, rx] = make_upload_queue();
  // notes.txt is filtered out, the remove event is ignored and gone.pdf does not exist. b appears
  // twice because the events are not de-duplicated, which gives the order b, a, c, b.
  handle_watch_events(tx, std::vector<WatchEvent>{
                              {WatchEventKind::kCreate, {b, temp.path() / "notes.txt", a}},
                              {WatchEventKind::kRemove, {c}},
                              {WatchEventKind::kModify, {c, temp.path() / "gone.pdf"}},
                              {WatchEventKind::kModify, {b}},
                          });
  EXPECT_EQ(test::drain(rx), (std::vector<fs::path>{b, a, c, b}));
}

TEST(HandleWatchEvents, DropsErrorsAndSurvivesAClosedQueue) {
  test::TempDir temp;
  const fs::path doc = temp.path() / "scan.pdf";
  test::write_file(doc);
  auto [tx, rx] = make_upload_queue();
  // An error batch carries the document's path, yet nothing is queued for it.
  handle_watch_events(tx, std::vector<WatchError>{{"the system's event queue overflowed", {doc}}});
  EXPECT_TRUE(test::drain(rx).empty());
  rx.close();
  // Both sends go to a closed queue; the handler must return normally.
  handle_watch_events(tx, std::vector<WatchEvent>{{WatchEventKind::kCreate, {doc, doc}}});
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace vandrel
