#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>

#include "util/fatal.h"

namespace vandrel {
namespace {

TEST(Runtime, JoinAllWaitsForTasksAndTheTasksTheyStart) {
  std::atomic<int> done{0};
  Runtime runtime;
  runtime.spawn([&] {
    runtime.spawn([&] { ++done; });
    ++done;
  });
  runtime.join_all();
  EXPECT_EQ(done, 2);
}

TEST(RuntimeDeathTest, AnExceptionLeavingATaskEndsTheProcessWithStatus101) {
  EXPECT_EXIT(
      {
        Runtime runtime;
        runtime.spawn([] { throw FatalError("no app config dir"); });
        runtime.join_all();
      },
      testing::ExitedWithCode(101), "fatal error: no app config dir");
}

}  // namespace
}  // namespace vandrel
