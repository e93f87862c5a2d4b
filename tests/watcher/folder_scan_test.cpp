/*
 * Tests the folder scan, which walks a folder tree and sends each uploadable document it finds to
 * the upload queue. Each test builds a tree under a temporary folder, runs one scan into a fresh
 * queue and checks what was queued. The trees cover depth limits, links and loops, bad names,
 * failing listings, closed queues, folders that vanish mid-scan and folders that cannot be read.
 */
#include "watcher/folder_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "file_watch/child_process.h"
#include "file_watch/failing_listing.h"
#include "support/temp_dir.h"
#include "watcher/file_filter.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Every call makes its own queue, so the result holds only what this one scan sent, in the order
// it was sent.
std::vector<fs::path> scan(const fs::path& folder) {
  auto [tx, rx] = make_upload_queue();
  scan_folder(folder, tx, 0);
  return test::drain(rx);
}

// five.pdf lies five folders below top and is queued, while six.pdf, one level deeper, is not. The
// text file, the lock file and the empty image are all passed over by the filter.
TEST(FolderScan, QueuesDocumentsDownToFiveLevelsBelowTheFolder) {
  test::TempDir temp;
  const fs::path top = temp.path();
  test::write_file(top / "top.pdf");
  test::write_file(top / "notes.txt");
  test::write_file(top / "a/b/c/d/e/five.pdf");
  test::write_file(top / "a/b/c/d/e/f/six.pdf");
  test::write_file(top / "a/~$lock.pdf");
  test::write_file(top / "a/b/empty.png", "");
  EXPECT_THAT(scan(top), UnorderedElementsAre(top / "top.pdf", top / "a/b/c/d/e/five.pdf"));
}

// The assertion comes first so that the index arithmetic below stays within the nine paths.
TEST(FolderScan, FinishesEachSubFolderBeforeTheNextEntry) {
  test::TempDir temp;
  for (const char* sub : {"s1", "s2", "s3"})
    for (const char* name : {"1.pdf", "2.pdf", "3.pdf"}) test::write_file(temp.path() / sub / name);
  const auto paths = scan(temp.path());
  ASSERT_EQ(paths.size(), 9u);
  // Depth first: the three files of a sub-folder come one after the other.
  for (size_t group = 0; group < 9; group += 3)
    for (size_t i = 1; i < 3; ++i)
      EXPECT_EQ(paths[group + i].parent_path(), paths[group].parent_path());
}

// The loop makes the same files reachable at growing depths. x.pdf turns up at top and under loop,
// loop/loop and so on up to five loops, which makes six. linked.pdf sits one level down, at link
// and at up to four loops followed by link, which makes five. Together that is eleven, so the
// dangling link queues nothing.
TEST(FolderScan, FollowsLinksToFoldersWithTheDepthBoundingALoop) {
  test::TempDir temp;
  const fs::path top = temp.path() / "inbox";
  test::write_file(top / "x.pdf");
  test::write_file(temp.path() / "elsewhere/linked.pdf");
  fs::create_directory_symlink(temp.path() / "elsewhere", top / "link");
  fs::create_directory_symlink(top, top / "loop");  // a cycle back to the folder itself
  fs::create_symlink(top / "gone", top / "dangling.pdf");

  const auto paths = scan(top);
  // x.pdf is found at each of the six levels the loop leads through, linked.pdf at five of them.
  size_t x = 0, linked = 0;
  for (const auto& path : paths) {
    if (path.filename() == "x.pdf") ++x;
    if (path.filename() == "linked.pdf") ++linked;
  }
  EXPECT_EQ(x, 6u);
  EXPECT_EQ(linked, 5u);
  EXPECT_EQ(paths.size(), 11u);
  EXPECT_EQ(
      std::set<fs::path>(paths.begin(), paths.end()).count(top / "loop/loop/loop/loop/loop/x.pdf"),
      1u);
}

TEST(FolderScan, BadNamesAreSkippedAndTheirSiblingsQueued) {
  test::TempDir temp;
  const fs::path top = temp.path();
  // 251 letters plus ".pdf" make a 255-byte name, the longest a common Linux file system allows,
  // and it must still be queued.
  const std::string longest = std::string(251, 'n') + ".pdf";
  // This byte-escaped file name is rejected, but the folder below with such a name is still
  // entered.
  test::write_file(top / "\xFF\xFE.pdf");
  test::write_file(top / longest);
  test::write_file(top / "\xFF-folder" / "inside.pdf");  // folder names are not judged
  test::write_file(top / "ok.pdf");
  EXPECT_THAT(scan(top), UnorderedElementsAre(top / longest, top / "\xFF-folder" / "inside.pdf",
                                              top / "ok.pdf"));
}

// Seven documents, including one in a sub-folder, give the failure something to hit before, among
// and after the entries.
TEST(FolderScan, AnErrorPartWayThroughAListingSkipsOnlyThatEntry) {
  test::TempDir temp;
  const fs::path top = temp.path();
  std::vector<fs::path> documents;
  for (const char* name : {"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf", "6.pdf"})
    documents.push_back(top / name);
  documents.push_back(top / "sub/7.pdf");
  for (const auto& path : documents) test::write_file(path);
  // For each count, the listing of top fails once after that many entries. Every document is still
  // expected, and listing_failed shows that the failure really fired.
  for (int entries : {0, 3, 6}) {
    test::fail_listing_once(top, entries);
    EXPECT_THAT(scan(top), UnorderedElementsAreArray(documents)) << "after " << entries;
    EXPECT_TRUE(test::listing_failed());
  }
}

// A missing path, a plain file and an empty path each yield an empty queue rather than an error.
TEST(FolderScan, MissingFoldersAndFilesSendNothing) {
  test::TempDir temp;
  test::write_file(temp.path() / "x.pdf");
  EXPECT_TRUE(scan(temp.path() / "missing").empty());
  EXPECT_TRUE(scan(temp.path() / "x.pdf").empty());
  EXPECT_TRUE(scan(fs::path()).empty());
}

// With the receiver closed, sends fail, yet the scan must not stop early. Folder opens seen by the
// kernel prove that every folder was visited.
TEST(FolderScan, AClosedQueueStillWalksTheWholeTree) {
  test::TempDir temp;
  std::vector<fs::path> folders;
  for (const char* sub : {"a", "a/b", "a/b/c", "d", "d/e"}) {
    folders.push_back(temp.path() / sub);
    test::write_file(temp.path() / sub / "doc.pdf");
  }
  // The kernel reports each listing of a folder; that shows the walk went everywhere.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Holds the watch descriptors of folders not yet seen opened; each one is erased when its open
  // event arrives.
  std::set<int> unopened;
  for (const auto& folder : folders)
    unopened.insert(::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ONLYDIR));

  auto [tx, rx] = make_upload_queue();
  // Closing the receiver before the scan makes every send fail from the first document on.
  rx.close();
  scan_folder(temp.path(), tx, 0);

  // The buffer is aligned for inotify_event so the casts below read whole records. Each record is
  // followed by its name, which is event->len bytes long.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // A record with no name is about the watched folder itself, not about an entry inside it.
      if (event->len == 0) unopened.erase(event->wd);  // the folder itself was opened
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  ::close(fd);
  EXPECT_TRUE(unopened.empty()) << unopened.size() << " folders were not listed";
}

// While the scan runs, a second thread keeps creating and deleting ten sub-folders. A scan must
// neither fail nor report anything except the two file names that exist.
TEST(FolderScan, FoldersVanishingDuringTheScanAreSkipped) {
  test::TempDir temp;
  const fs::path top = temp.path();
  test::write_file(top / "stays.pdf");
  std::atomic<bool> done = false;
  std::thread churn([&] {
    for (int round = 0; round < 300; ++round) {
      for (int i = 0; i < 10; ++i) test::write_file(top / "churn" / std::to_string(i) / "x.pdf");
      std::error_code ec;
      fs::remove_all(top / "churn", ec);
    }
    done = true;
  });
  size_t scans = 0;
  // Keeps scanning while the churn goes on, and at least once even if the thread finishes first.
  while (!done || scans == 0) {
    for (const auto& path : scan(top))
      EXPECT_TRUE(path.filename() == "stays.pdf" || path.filename() == "x.pdf");
    ++scans;
  }
  churn.join();
  // After the churn the sub-folders are gone, so only stays.pdf is left to queue.
  EXPECT_THAT(scan(top), UnorderedElementsAre(top / "stays.pdf"));
}

// Root reads every folder whatever its permission bits, so this runs in a child that has
// dropped to the user nobody.
TEST(FolderScan, FoldersThatCannotBeListedArePassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  test::TempDir temp;
  const fs::path top = temp.path() / "inbox";
  test::write_file(top / "a.pdf");
  test::write_file(top / "locked" / "hidden.pdf");
  test::write_file(top / "open" / "b.pdf");
  test::write_file(top / "no-search" / "c.pdf");
  // The temporary folder gets search but no read for others, so the scan can reach top below it.
  fs::permissions(temp.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(top / "locked", fs::perms::none);
  // Others may read this folder's names but not search it, so c.pdf cannot be opened: it is
  // neither queued nor uploadable.
  fs::permissions(top / "no-search", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(top / "open",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(top, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  test::ChildProcess child([&](int out) {
    // Exit code 2 marks a failed user switch, which the check on wait() then reports.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    for (const auto& path : scan(top)) test::tell_parent(out, "queued " + path.string());
    test::tell_parent(out,
                      is_uploadable(top / "no-search" / "c.pdf") ? "c uploadable" : "c denied");
    test::tell_parent(out, scan(top / "locked").empty() ? "locked sent nothing" : "locked sent");
    return 0;
  });
  std::vector<std::string> lines;
  while (auto line = child.read_line(std::chrono::seconds(30))) lines.push_back(*line);
  ASSERT_EQ(child.wait(), 0);
  EXPECT_THAT(lines, UnorderedElementsAreArray(
                         std::vector<std::string>{"queued " + (top / "a.pdf").string(),
                                                  "queued " + (top / "open" / "b.pdf").string(),
                                                  "c denied", "locked sent nothing"}));
}

}  // namespace
}  // namespace vandrel
