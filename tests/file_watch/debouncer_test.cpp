/*
 * Checks that the Debouncer holds each path's events from add() until the path has had no new
 * event for the time-out, and that take_due() then gives them as one merged event per path. Each
 * test feeds events at exact times after t0 and calls take_due() at chosen times, so no test has
 * to wait on a real clock.
 */
#include "platform/debouncer.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Kind = WatchEventKind;

// A fixed point on the test clock, so that every time below is an exact offset from it.
const Clock::TimePoint t0 = Clock::TimePoint{} + 100s;

TEST(Debouncer, HoldsAPathBackUntilItHasBeenQuietForTheTimeOut) {
  Debouncer debouncer(2s);
  debouncer.add(Kind::kCreate, "/in/a.pdf", t0);
  debouncer.add(Kind::kModify, "/in/b.pdf", t0 + 100ms);
  // At 1999 ms neither path has been quiet for 2 s: a's time runs out at 2000 ms and b's at 2100
  // ms.
  EXPECT_TRUE(debouncer.take_due(t0 + 1999ms).empty());
  debouncer.add(Kind::kModify, "/in/a.pdf", t0 + 1500ms);  // restarts a's quiet time
  // b's quiet time ran out at 2100 ms, while a's restarted at 1500 ms and now runs out at 3500 ms.
  EXPECT_EQ(debouncer.take_due(t0 + 2100ms),
            (std::vector<WatchEvent>{{Kind::kModify, {"/in/b.pdf"}}}));
  EXPECT_TRUE(debouncer.take_due(t0 + 3499ms).empty());
  // a's create and modify come out as one create.
  EXPECT_EQ(debouncer.take_due(t0 + 3500ms),
            (std::vector<WatchEvent>{{Kind::kCreate, {"/in/a.pdf"}}}));
  EXPECT_TRUE(debouncer.empty());
}

TEST(Debouncer, MergesTheEventsOfAPathIntoOne) {
  struct Case {
    std::vector<Kind> held;
    Kind merged;
  };
  const Case cases[] = {
      {{Kind::kCreate, Kind::kModify, Kind::kModify}, Kind::kCreate},  // a file written
      {{Kind::kModify, Kind::kAccess}, Kind::kModify},
      {{Kind::kModify, Kind::kRemove}, Kind::kRemove},
      {{Kind::kCreate, Kind::kRemove}, Kind::kRemove},
      {{Kind::kRemove, Kind::kCreate, Kind::kModify}, Kind::kCreate},  // a file replaced
      {{Kind::kRemove, Kind::kModify}, Kind::kModify},
      {{Kind::kUnspecified, Kind::kModify}, Kind::kModify},
      {{Kind::kAccess, Kind::kUnspecified, Kind::kOther}, Kind::kUnspecified},
      {{Kind::kRemove, Kind::kAccess}, Kind::kAccess},
      {{Kind::kAccess, Kind::kOther}, Kind::kOther},
  };
  for (const auto& c : cases) {
    Debouncer debouncer(2s);
    // The events are a millisecond apart, in the order listed, and all of them are due at 10 s.
    for (size_t i = 0; i < c.held.size(); ++i)
      debouncer.add(c.held[i], "/in/a.pdf", t0 + std::chrono::milliseconds(i));
    const auto events = debouncer.take_due(t0 + 10s);
    ASSERT_EQ(events.size(), 1u);
    // (&c - cases) is the row's index, which names the failing case.
    EXPECT_EQ(events[0].kind, c.merged) << "case " << (&c - cases);
  }
}

TEST(Debouncer, DeliversPathsInTheOrderOfTheirFirstHeldEvent) {
  Debouncer debouncer(2s);
  debouncer.add(Kind::kCreate, "/in/b.pdf", t0);
  debouncer.add(Kind::kCreate, "/in/a.pdf", t0 + 10ms);
  debouncer.add(Kind::kModify, "/in/b.pdf", t0 + 40ms);
  debouncer.add(Kind::kModify, "/in/late.pdf", t0 + 1s);
  // a was due at 2010 ms and b at 2040 ms, yet b comes first because its first event was at t0;
  // late is not due until 3000 ms.
  EXPECT_EQ(debouncer.take_due(t0 + 2040ms), (std::vector<WatchEvent>{
                                                 {Kind::kCreate, {"/in/b.pdf"}},
                                                 {Kind::kCreate, {"/in/a.pdf"}},
                                             }));
  // A path delivered once starts afresh behind the one still held.
  debouncer.add(Kind::kRemove, "/in/a.pdf", t0 + 2100ms);
  // late was first held at 1 s and a again at 2100 ms, so late comes before a.
  EXPECT_EQ(debouncer.take_due(t0 + 5s), (std::vector<WatchEvent>{
                                             {Kind::kModify, {"/in/late.pdf"}},
                                             {Kind::kRemove, {"/in/a.pdf"}},
                                         }));
}

}  // namespace
}  // namespace vandrel
