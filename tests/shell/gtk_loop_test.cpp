/*
 * Checks GtkLoop from two sides. Work posted from another thread runs on the thread that runs the
 * loop, in posting order. The first quit status is what run returns, and post fails once quit was
 * asked. Work still queued when a loop is destroyed never runs, and a fresh loop works afterwards.
 */
#include "platform/linux/gtk_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gtk_session.h"

namespace vandrel {
namespace {

TEST(GtkLoop, PostedWorkRunsOnTheMainThreadInOrderAndQuitGivesTheStatus) {
  test::open_display();
  GtkLoop loop;
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> ran;
  bool all_on_main = true;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(loop.post([&, i] {
        ran.push_back(i);
        all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
      }));
    }
    loop.quit(3);
    loop.quit(0);  // the first status holds
    // After quit, post refuses the work and returns false.
    EXPECT_FALSE(loop.post([&] { ran.push_back(-1); }));
  });
  EXPECT_EQ(loop.run(), 3);
  poster.join();
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(all_on_main);
}

TEST(GtkLoop, WorkStillQueuedWhenTheLoopGoesNeverRuns) {
  test::open_display();
  bool ran = false;
  {
    GtkLoop loop;
    ASSERT_TRUE(loop.post([&] { ran = true; }));
  }
  // What the main context still has to dispatch, a later loop's test would meet.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Even after draining the default context, the destroyed loop's queued work did not run.
  EXPECT_FALSE(ran);
  GtkLoop next;
  ASSERT_TRUE(next.post([&] { next.quit(4); }));
  EXPECT_EQ(next.run(), 4);
}

}  // namespace
}  // namespace vandrel
