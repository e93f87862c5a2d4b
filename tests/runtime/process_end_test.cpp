#include "runtime/process_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "file_watch/child_process.h"
#include "runtime/runtime.h"
#include "uploader/upload_fixture.h"
#include "uploader/upload_worker.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's ending, seen from outside: the line the child wrote last, and how long after
// "ending" the process was gone. Fork before the test starts any thread.
struct Ending {
  std::optional<std::string> last_line;
  Clock::duration took{};
  bool gone = false;
};

Ending watch_end(test::ChildProcess& child) {
  Ending ending;
  EXPECT_EQ(child.read_line(20s), "ending");
  const auto start = Clock::now();
  for (;;) {
    auto line = child.read_line(1s);
    if (!line) break;
    ending.last_line = line;
  }
  ending.took = Clock::now() - start;
  ending.gone = ending.took < 1s;
  return ending;
}

TEST(EndProcess, EndsAProgramWithABusyWorkerAtOnceWithItsStatus) {
  test::ChildProcess child([](int fd) {
    test::UploadFixture scene;
    // The upload never gets an answer: the worker stays busy in it.
    scene.service.set_default("/api/v1/documents", test::FakeAnswer::never());
    auto [queue, paths] = make_upload_queue();
    auto receiver = std::make_shared<UploadReceiver>(std::move(paths));
    App& app = scene.app();
    app.runtime().spawn(
        [&app, receiver, queue = queue] { run_upload_worker(app, std::move(*receiver), queue); });
    queue.send(scene.document("scan.pdf", "content"));
    if (!scene.service.wait_for_requests(1)) return 1;
    test::tell_parent(fd, "ending");
    // Held in a buffer until the process flushes it.
    std::FILE* out = ::fdopen(::dup(fd), "w");
    std::setvbuf(out, nullptr, _IOFBF, 4096);
    std::fputs("flushed\n", out);
    end_process(7);
  });
  const Ending ending = watch_end(child);
  ASSERT_TRUE(ending.gone);  // else the child is killed as the test ends
  EXPECT_EQ(ending.last_line, "flushed");
  EXPECT_EQ(child.wait(), 7);
}

TEST(Runtime, ItsEndDoesNotWaitForATaskThatNeverEnds) {
  test::ChildProcess child([](int fd) {
    {
      Runtime runtime;
      runtime.spawn([] {
        for (;;) ::pause();
      });
      test::tell_parent(fd, "ending");
    }
    test::tell_parent(fd, "past");
    return 0;
  });
  const Ending ending = watch_end(child);
  EXPECT_EQ(ending.last_line, "past");
  ASSERT_TRUE(ending.gone);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vandrel
