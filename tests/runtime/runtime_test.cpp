/*
 * Tests Runtime. join_all waits for spawned tasks, including tasks spawned from inside a task. An
 * exception leaving a task is caught and printed to standard error as one line; it ends that task
 * alone, so a task spawned afterwards still runs. FailingObserver checks that when the fatal error
 * observer itself throws, a second line is printed and the runtime still carries on.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>

#include "util/fatal.h"

namespace vandrel {
namespace {

TEST(Runtime, JoinAllWaitsForTasksAndTheTasksTheyStart) {
  std::atomic<int> done{0};
  Runtime runtime;
  runtime.spawn([&] {
    // The inner task may be spawned after join_all has started, so done reaching 2 shows that
    // join_all waits for it too.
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
    // The message is what() for a FatalError, or "unknown exception" for a thrown int.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(other_ran);
  }
}

// An observer that cannot keep its report: memory is short when the report is made too.
struct FailingObserver : FatalErrorObserver {
  void fatal_error(std::string_view) override {
    ++reports;
    throw std::bad_alloc();
  }
  void activity(std::string_view) override {}
  std::atomic<int> reports{0};
};

TEST(Runtime, AFailedAllocationEndsItsTaskAloneEvenWhenItsReportFails) {
  FailingObserver observer;
  set_fatal_error_observer(&observer);
  std::atomic<bool> other_ran{false};
  testing::internal::CaptureStderr();
  {
    Runtime runtime;
    runtime.spawn([] { throw std::bad_alloc(); });
    runtime.join_all();
    runtime.spawn([&] { other_ran = true; });
    runtime.join_all();
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  // The observer is reset before the checks, so a failed expectation cannot leave later tests
  // pointing at this local observer.
  set_fatal_error_observer(nullptr);
  EXPECT_EQ(printed,
            "fatal error in a task: std::bad_alloc\nthe fatal error could not be reported\n");
  EXPECT_EQ(observer.reports, 1);
  EXPECT_TRUE(other_ran);
}

}  // namespace
}  // namespace vandrel
