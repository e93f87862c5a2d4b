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

TEST(Runtime, AnExceptionLeavingATaskEndsThatTaskAloneAndIsReported) {
  std::atomic<bool> other_ran{false};
  testing::internal::CaptureStderr();
  {
    Runtime runtime;
    runtime.spawn([] { throw FatalError("http client: no handle"); });
    runtime.join_all();
    runtime.spawn([&] { other_ran = true; });
    runtime.join_all();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal error in a task: http client: no handle\n");
  EXPECT_TRUE(other_ran);
}

}  // namespace
}  // namespace vandrel
