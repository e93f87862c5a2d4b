#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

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
  const struct {
    std::function<void()> task;
    std::string line;
  } cases[] = {
      {[] { throw FatalError("http client: no handle"); },
       "fatal error in a task: http client: no handle\n"},
      {[] { throw 42; }, "fatal error in a task: unknown exception\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::atomic<bool> other_ran{false};
    testing::internal::CaptureStderr();
    {
      Runtime runtime;
      runtime.spawn(c.task);
      runtime.join_all();
      runtime.spawn([&] { other_ran = true; });
      runtime.join_all();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(other_ran);
  }
}

}  // namespace
}  // namespace vandrel
