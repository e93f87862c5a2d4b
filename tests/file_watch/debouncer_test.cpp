#include "platform/debouncer.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Kind = WatchEventKind;

const Clock::TimePoint t0 = Clock::TimePoint{} + 100s;

TEST(Debouncer, HoldsAPathBackUntilItHasBeenQuietForTheTimeOut) {
  Debouncer debouncer(2s);
  debouncer.add(Kind::kCreate, "/in/a.pdf", t0);
  EXPECT_TRUE(debouncer.take_due(t0 + 1999ms).empty());
  debouncer.add(Kind::kModify, "/in/a.pdf", t0 + 1500ms);  // restarts the quiet time
  EXPECT_TRUE(debouncer.take_due(t0 + 3499ms).empty());
  EXPECT_FALSE(debouncer.empty());
  EXPECT_EQ(
      debouncer.take_due(t0 + 3500ms),
      (std::vector<WatchEvent>{{Kind::kCreate, {"/in/a.pdf"}}, {Kind::kModify, {"/in/a.pdf"}}}));
  EXPECT_TRUE(debouncer.empty());
  EXPECT_TRUE(debouncer.take_due(t0 + 10s).empty());
}

TEST(Debouncer, KeepsOneEventPerKindAndPathsInTheOrderOfTheirFirstEvent) {
  Debouncer debouncer(2s);
  debouncer.add(Kind::kCreate, "/in/b.pdf", t0);
  debouncer.add(Kind::kCreate, "/in/a.pdf", t0 + 10ms);
  debouncer.add(Kind::kModify, "/in/b.pdf", t0 + 20ms);
  debouncer.add(Kind::kModify, "/in/b.pdf", t0 + 30ms);
  debouncer.add(Kind::kCreate, "/in/b.pdf", t0 + 40ms);  // the kind seen last goes last
  debouncer.add(Kind::kModify, "/in/late.pdf", t0 + 1s);
  EXPECT_EQ(debouncer.take_due(t0 + 2040ms), (std::vector<WatchEvent>{
                                                 {Kind::kModify, {"/in/b.pdf"}},
                                                 {Kind::kCreate, {"/in/b.pdf"}},
                                                 {Kind::kCreate, {"/in/a.pdf"}},
                                             }));
  // A path delivered once starts afresh behind the one still held.
  debouncer.add(Kind::kRemove, "/in/a.pdf", t0 + 2100ms);
  EXPECT_EQ(debouncer.take_due(t0 + 5s), (std::vector<WatchEvent>{
                                             {Kind::kModify, {"/in/late.pdf"}},
                                             {Kind::kRemove, {"/in/a.pdf"}},
                                         }));
}

}  // namespace
}  // namespace vandrel
