/*
 * Runs InotifyWatchService watchers on real folders in a temporary directory and checks what they
 * deliver. Each watcher hands its batches, on its own threads, to a BatchRecorder. The tests then
 * wait on the recorder, within a time limit, until the expected events or errors arrive. The
 * listing fault from failing_listing.h is part of this program. The tests of the queue overflow
 * and the watch limit run the watcher in a child process, which reports back line by line.
 */
#include "platform/linux/inotify_watcher.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "file_watch/child_process.h"
#include "file_watch/failing_listing.h"
#include "file_watch/recorder.h"
#include "support/temp_dir.h"
#include "support/thread_count.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WatchEventKind;
using test::BatchRecorder;
using ::testing::HasSubstr;

// Makes any missing parent folders and writes the content in full, replacing a file already there.
void write_file(const fs::path& path, const std::string& content = "%PDF-1.7") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Counts a folder's entries; the tests use it to count this process's threads and open descriptors
// under /proc/self.
size_t entries_of(const fs::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

class InotifyWatcherTest : public ::testing::Test {
 protected:
  // Short times keep the tests quick; the real ones are checked by the folder watcher's tests.
  std::unique_ptr<FileWatcher> make_watcher(Clock::Duration timeout = 150ms) {
    // The first argument is the time-out, which the tests shorten so they run quickly.
    auto watcher = service_.create(timeout, 25ms, recorder_.handler());
    // error() is read only when the result failed, so a success adds no message.
    EXPECT_TRUE(watcher.ok()) << (watcher.ok() ? "" : watcher.error());
    return std::move(watcher.value());
  }

  test::TempDir temp_;
  const fs::path root_ = temp_.path() / "inbox";
  SystemClock clock_;
  InotifyWatchService service_{clock_};
  BatchRecorder recorder_;  // outlives the watchers, whose threads call it
};

TEST_F(InotifyWatcherTest, ReportsTheKindsOfCommonChanges) {
  write_file(root_ / "old.pdf");
  write_file(root_ / "chmod.pdf");
  write_file(root_ / "gone.pdf");
  write_file(root_ / "draft.tmp");
  auto watcher = make_watcher();
  // A link depth of 0, as in the test of links below that nothing follows.
  ASSERT_TRUE(watcher->watch(root_, 0).ok());

  write_file(root_ / "new.pdf");
  std::ofstream(root_ / "old.pdf", std::ios::app) << "more";
  // A change of permissions is expected as a modify of that path.
  fs::permissions(root_ / "chmod.pdf", fs::perms::owner_read);
  fs::remove(root_ / "gone.pdf");
  // A rename inside the tree is expected as a modify of the new name and a remove of the old one.
  fs::rename(root_ / "draft.tmp", root_ / "draft.pdf");

  const std::pair<Kind, fs::path> expected[] = {
      {Kind::kCreate, root_ / "new.pdf"},   {Kind::kModify, root_ / "old.pdf"},
      {Kind::kModify, root_ / "chmod.pdf"}, {Kind::kRemove, root_ / "gone.pdf"},
      {Kind::kModify, root_ / "draft.pdf"}, {Kind::kRemove, root_ / "draft.tmp"},
  };
  // Each expected pair is waited for on its own, and any missing one is printed with its kind as a
  // number.
  for (const auto& [kind, path] : expected)
    EXPECT_TRUE(recorder_.wait_for(kind, path)) << static_cast<int>(kind) << " " << path;
}

TEST_F(InotifyWatcherTest, HoldsAPathBackUntilItHasBeenQuietForTheTimeOut) {
  // The watcher watches the temporary directory itself, so growing.pdf, which is written there, is
  // inside the tree.
  auto watcher = make_watcher(300ms);
  ASSERT_TRUE(watcher->watch(root_.parent_path(), 0).ok());
  const fs::path path = temp_.path() / "growing.pdf";
  std::chrono::steady_clock::time_point last_write;
  {
    std::ofstream out(path, std::ios::binary);
    // Five writes 50 ms apart take about 250 ms, but no gap between them reaches the 300 ms
    // time-out, so the path is never quiet long enough to be delivered in between.
    for (int i = 0; i < 5; ++i) {
      out << "chunk" << std::flush;
      std::this_thread::sleep_for(50ms);  // paces the writes; shorter than the time-out
    }
    last_write = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(recorder_.wait_for(path));
  std::set<std::chrono::steady_clock::time_point> deliveries;
  // Distinct delivery times of this path's events: a single time means that every event of the
  // file came in one batch.
  for (const auto& delivered : recorder_.events())
    if (delivered.event.paths.front() == path) deliveries.insert(delivered.at);
  ASSERT_EQ(deliveries.size(), 1u) << "the path's events came in more than one batch";
  // The batch may come only once the path has been quiet for the whole 300 ms after the last
  // write.
  EXPECT_GE(*deliveries.begin() - last_write, 300ms);
}

TEST_F(InotifyWatcherTest, WatchesSubFoldersMadeLaterAndReportsWhatTheyAlreadyHold) {
  fs::create_directories(root_);
  auto watcher = make_watcher();
  ASSERT_TRUE(watcher->watch(root_, 0).ok());

  // Made and filled at once, faster than a watch can follow.
  write_file(root_ / "a/b/c/d/e/f/deep.pdf");
  // Filled elsewhere and moved in whole.
  write_file(temp_.path() / "outside/t/u/v.pdf");
  write_file(temp_.path() / "outside/t/w.pdf");
  fs::rename(temp_.path() / "outside/t", root_ / "t");
  // Waits until all three files are there, in whatever order and batches they came.
  EXPECT_TRUE(recorder_.wait_until([&](const auto& events, const auto&) {
    return BatchRecorder::has(events, Kind::kCreate, root_ / "a/b/c/d/e/f/deep.pdf") &&
           BatchRecorder::has(events, Kind::kCreate, root_ / "t/u/v.pdf") &&
           BatchRecorder::has(events, Kind::kCreate, root_ / "t/w.pdf");
  }));

  // The moved-in tree is watched, and a renamed folder reports under its new name.
  fs::rename(root_ / "a", root_ / "renamed");
  write_file(root_ / "t/u/later.pdf");
  write_file(root_ / "renamed/b/c/x.pdf");
  EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "t/u/later.pdf"));
  EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "renamed/b/c/x.pdf"));
  EXPECT_FALSE(BatchRecorder::has(recorder_.events(), Kind::kCreate, root_ / "a/b/c/x.pdf"));
}

TEST_F(InotifyWatcherTest, ReportsNamesAsTheyAreAndDoesNotFollowLinksInsideTheTree) {
  fs::create_directories(root_);
  write_file(temp_.path() / "elsewhere/x.pdf");
  // loop leads back to root_ and link leads outside the tree; with a link depth of 0 neither may
  // be followed.
  fs::create_directory_symlink(root_, root_ / "loop");
  fs::create_directory_symlink(temp_.path() / "elsewhere", root_ / "link");
  auto watcher = make_watcher();
  ASSERT_TRUE(watcher->watch(root_, 0).ok());

  // 251 letters plus ".pdf" make a 255-byte name; \xFF\xFE is a name that is not valid UTF-8 and
  // must come through byte for byte.
  const std::string longest = std::string(251, 'n') + ".pdf";
  write_file(temp_.path() / "elsewhere/outside.pdf");
  write_file(root_ / "\xFF\xFE.pdf");
  write_file(root_ / longest);
  write_file(root_ / "last.pdf");
  EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "\xFF\xFE.pdf"));
  EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / longest));
  EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "last.pdf"));
  // outside.pdf was written before last.pdf, so its event would have come by now.
  for (const auto& delivered : recorder_.events())
    EXPECT_NE(delivered.event.paths.front().filename(), "outside.pdf");
}

// Builds links at several depths, a cycle back to the top, and a link added after the watch
// starts. It then checks which paths come as creates under a link depth of 5.
TEST_F(InotifyWatcherTest, FollowsLinksToFoldersWithinTheLinkDepth) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(root_ / "a/b/c/d/e");
  fs::create_directories(outside / "s2/s3/s4/s5/s6");
  fs::create_directories(temp_.path() / "later-target");
  write_file(temp_.path() / "later-target/held.pdf");
  fs::create_directory_symlink(outside, root_ / "link");            // level 1
  fs::create_directory_symlink(outside, root_ / "a/b/c/d/level5");  // level 5
  fs::create_directory_symlink(outside, root_ / "a/b/c/d/e/level6");
  fs::create_directory_symlink(root_, root_ / "a/loop");  // a cycle back to the top
  auto watcher = make_watcher();
  // watch() is called with a link depth of 5.
  ASSERT_TRUE(watcher->watch(root_, 5).ok());
  // Made after watch(), so its target is found only through the event for the new link.
  fs::create_directory_symlink(temp_.path() / "later-target", root_ / "later");

  write_file(outside / "x.pdf");
  write_file(outside / "s2/s3/s4/s5/four-below-link.pdf");
  write_file(outside / "s2/s3/s4/s5/s6/five-below-link.pdf");
  write_file(root_ / "top.pdf");
  write_file(root_ / "later/new.pdf");
  const fs::path marker = root_ / "a/b/c/d/e/marker.pdf";
  // marker.pdf is written last and deepest, so once it has arrived the earlier files' events have
  // had their chance to arrive too.
  write_file(marker);
  ASSERT_TRUE(recorder_.wait_for(Kind::kCreate, marker));
  ASSERT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "later/new.pdf"));

  std::set<fs::path> reported;
  for (const auto& delivered : recorder_.events())
    if (delivered.event.kind == Kind::kCreate)
      reported.insert(delivered.event.paths.begin(), delivered.event.paths.end());
  // One watch per folder: the outside folder reports under the first link that reached it, and
  // a folder met again through the loop under its own path.
  const std::pair<fs::path, bool> expected[] = {
      {root_ / "link/x.pdf", true},
      {root_ / "link/s2/s3/s4/s5/four-below-link.pdf", true},
      {root_ / "link/s2/s3/s4/s5/s6/five-below-link.pdf", false},
      {root_ / "a/b/c/d/level5/x.pdf", false},
      {root_ / "top.pdf", true},
      {root_ / "a/loop/top.pdf", false},
      {root_ / "later/held.pdf", true},  // what a new link leads to is listed at once
  };
  // wanted false means that the path must not appear among the reported creates.
  for (const auto& [path, wanted] : expected) EXPECT_EQ(reported.contains(path), wanted) << path;

  // A removed link ends the watches made through it.
  fs::remove(root_ / "link");
  fs::remove(root_ / "a/b/c/d/level5");
  // With both links to outside removed, this file lies outside every watch; second-marker.pdf,
  // written after it, shows the wait was long enough.
  write_file(outside / "after-removal.pdf");
  write_file(root_ / "second-marker.pdf");
  ASSERT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / "second-marker.pdf"));
  for (const auto& delivered : recorder_.events())
    EXPECT_NE(delivered.event.paths.front().filename(), "after-removal.pdf");
}

TEST_F(InotifyWatcherTest, AnErrorPartWayThroughAListingSkipsOnlyThatEntry) {
  // Six sub-folders, which with "." and ".." make eight entries in root_'s listing.
  for (int i = 0; i < 6; ++i) fs::create_directories(root_ / ("s" + std::to_string(i)));
  auto watcher = make_watcher();
  // Armed after the watcher exists but before watch(), so the first listing of root_ gives four
  // entries (".", ".." and two sub-folders), then fails once with EIO, then goes on where it
  // stopped.
  test::fail_listing_once(root_, 4);
  ASSERT_TRUE(watcher->watch(root_, 0).ok());
  // Proves that the fault was actually hit, so the test did exercise the error part-way through a
  // listing.
  EXPECT_TRUE(test::listing_failed());
  // Every sub-folder must still report its file, so the walk has to go on after the error instead
  // of giving up on the rest of root_.
  for (int i = 0; i < 6; ++i) write_file(root_ / ("s" + std::to_string(i)) / "x.pdf");
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(recorder_.wait_for(Kind::kCreate, root_ / ("s" + std::to_string(i)) / "x.pdf"));
}

TEST_F(InotifyWatcherTest, AWatchedFolderThatIsRemovedGivesAnError) {
  write_file(root_ / "sub/x.pdf");
  auto watcher = make_watcher();
  ASSERT_TRUE(watcher->watch(root_, 0).ok());
  // Removes the watched root itself; the watcher must report an error that names root_, and still
  // give the remove events of what was inside it.
  fs::remove_all(root_);
  ASSERT_TRUE(
      recorder_.wait_until([&](const auto&, const auto& errors) { return !errors.empty(); }));
  const auto errors = recorder_.errors();
  EXPECT_EQ(errors[0].paths, std::vector<fs::path>{root_});
  EXPECT_THAT(errors[0].message, HasSubstr("removed"));
  EXPECT_TRUE(recorder_.wait_for(Kind::kRemove, root_ / "sub/x.pdf"));
  // Dropping a watcher whose root is gone must still end its threads.
  watcher.reset();  // must not hang
}

TEST_F(InotifyWatcherTest, WatchesASingleFileAndRefusesOtherKindsOfPaths) {
  write_file(temp_.path() / "one.pdf");
  ASSERT_EQ(::mkfifo((temp_.path() / "pipe.pdf").c_str(), 0600), 0);
  auto watcher = make_watcher();
  const Status missing = watcher->watch(temp_.path() / "missing", 0);
  ASSERT_FALSE(missing.ok());
  // The message for a missing path is the system's text for that errno.
  EXPECT_EQ(missing.error(), "No such file or directory");
  const Status fifo = watcher->watch(temp_.path() / "pipe.pdf", 0);
  ASSERT_FALSE(fifo.ok());
  // A FIFO is neither a folder nor a regular file, so watch() refuses it.
  EXPECT_EQ(fifo.error(), "not a folder or a file");

  // A single file can be watched in place of a folder.
  ASSERT_TRUE(watcher->watch(temp_.path() / "one.pdf", 0).ok());
  std::ofstream(temp_.path() / "one.pdf", std::ios::app) << "more";
  EXPECT_TRUE(recorder_.wait_for(Kind::kModify, temp_.path() / "one.pdf"));
}

TEST_F(InotifyWatcherTest, DroppingEndsItsThreadsAndDescriptorsWithoutHanging) {
  for (int i = 0; i < 20; ++i) write_file(root_ / std::to_string(i) / "x.pdf");
  // A sanitizer's runtime starts a helper thread with the first thread: one started and joined
  // here puts it in the count before.
  std::thread([] {}).join();
  // The thread count is taken once the helper thread above already exists, so it is part of this
  // baseline.
  const size_t threads = test::settled_thread_count();
  // directory_iterator holds a descriptor open on /proc/self/fd while it counts, so this count and
  // the one at the end each include it, and the two cancel out.
  const size_t descriptors = entries_of("/proc/self/fd");
  for (int round = 0; round < 20; ++round) {
    // A 10 s time-out keeps held.pdf held when the watcher is dropped at the end of the round, so
    // each round drops a watcher that still has work pending.
    auto watcher = make_watcher(10s);
    ASSERT_TRUE(watcher->watch(root_, 0).ok());
    write_file(root_ / "held.pdf");  // still held back when the watcher goes
    // A live watcher adds exactly two threads to the baseline.
    EXPECT_EQ(entries_of("/proc/self/task"), threads + 2);
  }
  // After 20 rounds the counts must be back at the baseline; a leak of even one thread or
  // descriptor per round would show here.
  EXPECT_EQ(test::settled_thread_count(), threads);
  EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
}

// The kernel's queue holds 16,384 events by default. A child watches a folder and is stopped
// while far more events happen, so the queue overflows for certain. Files whose events were
// lost can only come back through the walk after the overflow.
TEST_F(InotifyWatcherTest, AnOverflowGivesAnErrorAndEveryFileAgain) {
  // 10,000 files at three events each make about 30,000 events, far more than the 16,384 that the
  // queue holds.
  constexpr int kFiles = 10000;  // three events each: create, modify, close
  fs::create_directories(root_);
  write_file(root_ / "sub/before.pdf");
  test::ChildProcess child([&](int out) {
    SystemClock clock;
    InotifyWatchService service(clock);
    auto watcher = service.create(100ms, 20ms, [out](const WatchBatch& batch) {
      if (const auto* errors = std::get_if<std::vector<WatchError>>(&batch)) {
        for (const auto& error : *errors) test::tell_parent(out, "error " + error.message);
        return;
      }
      for (const auto& event : std::get<std::vector<WatchEvent>>(batch))
        test::tell_parent(out, std::to_string(static_cast<int>(event.kind)) + " " +
                                   event.paths.front().filename().string());
    });
    // Exit code 1 means the watcher could not start, and no "ready" line is sent.
    if (!watcher.ok() || !watcher.value()->watch(root_, 0).ok()) return 1;
    test::tell_parent(out, "ready");
    // Keeps the child, and with it the watcher, alive until the test ends it.
    for (;;) ::pause();
  });
  ASSERT_EQ(child.read_line(20s), "ready");
  // While the child is stopped its watcher cannot read the queue, so the writes below overflow it.
  child.stop();
  for (int i = 0; i < kFiles; ++i) write_file(root_ / ("f" + std::to_string(i)), "x");
  child.resume();

  // Every file comes with a kind that the folder watcher acts on; the one that nothing touched
  // comes as unspecified from the walk, which also went into the sub-folder.
  const std::set<std::string> acted_on = {std::to_string(static_cast<int>(Kind::kCreate)),
                                          std::to_string(static_cast<int>(Kind::kModify)),
                                          std::to_string(static_cast<int>(Kind::kUnspecified))};
  bool overflowed = false;
  std::set<std::string> files;
  // Stops only once the overflow error has come and every name has been seen: the 10,000 f-files
  // plus before.pdf.
  while (!overflowed || files.size() < kFiles + 1) {
    auto line = child.read_line(60s);
    // read_line gives nothing on timeout, which fails the test and prints how far it got.
    ASSERT_TRUE(line) << "overflow reported: " << overflowed << ", files: " << files.size();
    if (line->starts_with("error ")) {
      EXPECT_THAT(*line, HasSubstr("overflow"));
      overflowed = true;
      continue;
    }
    const std::string kind = line->substr(0, line->find(' '));
    const std::string name = line->substr(line->find(' ') + 1);
    // Kinds that the folder watcher does not act on are ignored, and they do not count towards the
    // names.
    if (!acted_on.contains(kind)) continue;
    if (name == "before.pdf") {
      // before.pdf was never touched while the child was stopped, so only the walk after the
      // overflow can report it, and it reports it as unspecified.
      EXPECT_EQ(kind, std::to_string(static_cast<int>(Kind::kUnspecified)));
    }
    files.insert(name);
  }
}

// A user namespace of its own gives the child a watch limit of three.
TEST_F(InotifyWatcherTest, TheWatchLimitGivesAReadableErrorAndLeavesNoWatchBehind) {
  // The tree has five folders (root_, a, a/b, c and d), more than the limit of three, so watching
  // it has to fail.
  for (const char* sub : {"a", "a/b", "c", "d"}) fs::create_directories(root_ / sub);
  fs::create_directories(temp_.path() / "single");
  test::ChildProcess child([&](int out) {
    // Where the child may not have a user namespace of its own, or may not set the limit in it, it
    // sends "skip" and the test is skipped.
    if (::unshare(CLONE_NEWUSER) != 0) {
      test::tell_parent(out, "skip");
      return 0;
    }
    const int limit = ::open("/proc/sys/user/max_inotify_watches", O_WRONLY);
    if (limit < 0 || ::write(limit, "3", 1) != 1) {
      test::tell_parent(out, "skip");
      return 0;
    }
    ::close(limit);
    SystemClock clock;
    InotifyWatchService service(clock);
    auto watcher = service.create(100ms, 20ms, [](const WatchBatch&) {});
    if (!watcher.ok()) return 1;
    const Status tree = watcher.value()->watch(root_, 0);
    test::tell_parent(out, tree.ok() ? "watched" : tree.error());
    // The single folder needs only one watch, which is free only if the failed tree watch gave
    // back every watch it had made.
    const Status single = watcher.value()->watch(temp_.path() / "single", 0);
    test::tell_parent(out, single.ok() ? "watched" : single.error());
    return 0;
  });
  const auto first = child.read_line(20s);
  ASSERT_TRUE(first);
  if (*first == "skip") GTEST_SKIP() << "no user namespace of its own here";
  EXPECT_EQ(*first,
            "the system's limit of inotify watches was reached (fs.inotify.max_user_watches)");
  // The tree fails with the readable error, and the single folder is then watched.
  EXPECT_EQ(child.read_line(20s), "watched");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vandrel
