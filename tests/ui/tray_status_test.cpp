/*
 * Tests update_tray_tooltip. Each call reads the registered UploadStatus and posts a tooltip text
 * for the tray with id "tray" to the shell's main thread, and the test applies that text by
 * draining. A missing status, a tray under another id, or a stopped event loop leave every tooltip
 * untouched.
 */
#include "ui/tray_status.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/shared_state.h"
#include "support/test_app.h"

namespace vandrel {
namespace {

// Builds a fresh status object holding the given counters, ready to be registered with manage.
std::shared_ptr<UploadStatus> status_of(uint32_t uploaded, uint32_t failed, bool busy) {
  auto status = std::make_shared<UploadStatus>();
  status->uploaded_count = uploaded;
  status->failed_count = failed;
  status->busy = busy;
  return status;
}

// Busy outweighs any counts. Idle with nothing uploaded or failed gives the plain idle text. Any
// failure switches to the combined form, and the largest uint32 value is printed in full.
TEST(TrayStatus, TooltipFollowsTheCounters) {
  struct Case {
    uint32_t uploaded, failed;
    bool busy;
    const char* text;
  } cases[] = {
      {4, 2, true, "Vandrel — מעלה עכשיו…"},
      {0, 0, true, "Vandrel — מעלה עכשיו…"},
      {0, 0, false, "Vandrel — מוכן"},
      {3, 0, false, "Vandrel — 3 מסמכים עלו מאז ההפעלה"},
      {1, 0, false, "Vandrel — 1 מסמכים עלו מאז ההפעלה"},
      {0, 2, false, "Vandrel — 0 עלו · 2 נכשלו"},
      {12345, 4294967295u, false, "Vandrel — 12345 עלו · 4294967295 נכשלו"},
  };
  test::TestApp t;
  auto& tray = t.shell.add_tray("tray");
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // Each case manages a new status and then asks for an update, and its expected text is queued
    // in the same order.
    t.app().manage(status_of(c.uploaded, c.failed, c.busy));
    update_tray_tooltip(t);
    expected.push_back(c.text);
  }
  // Nothing is applied until drain runs the posted work, so all seven texts arrive together here.
  t.shell.drain();
  // Applied on the main thread in the order posted.
  EXPECT_EQ(tray.tooltips(), expected);
}

TEST(TrayStatus, NothingHappensWithoutStatusOrTray) {
  test::TestApp t;
  auto& tray = t.shell.add_tray("tray");
  update_tray_tooltip(t);  // no UploadStatus registered
  t.shell.drain();
  EXPECT_TRUE(tray.tooltips().empty());

  test::TestApp other;
  // Only the tray with the exact id "tray" is ever updated.
  auto& wrong_id = other.shell.add_tray("tray-2");
  other.app().manage(status_of(1, 0, false));
  update_tray_tooltip(other);
  other.shell.drain();
  EXPECT_TRUE(wrong_id.tooltips().empty());

  // After the event loop has ended the text is dropped.
  auto& late = other.shell.add_tray("tray");
  // Once the loop is stopped, an update asked for afterwards is discarded rather than left for a
  // later drain.
  other.shell.stop();
  update_tray_tooltip(other);
  other.shell.drain();
  EXPECT_TRUE(late.tooltips().empty());
}

}  // namespace
}  // namespace vandrel
