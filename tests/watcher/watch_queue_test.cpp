// The road of a document from a watched folder into the upload queue, on real inotify.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/linux/inotify_watcher.h"
#include "support/temp_dir.h"
#include "watcher/files.h"
#include "watcher/watch_events.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatchQueue : public ::testing::Test {
 protected:
  static constexpr auto kTimeout = 150ms;

  void SetUp() override {
    fs::create_directories(inbox_);
    auto created = service_.create(kTimeout, 25ms, [tx = upload_tx_](const WatchBatch& batch) {
      handle_watch_events(tx, batch);
    });
    ASSERT_TRUE(created.ok());
    watcher_ = std::move(created.value());
    ASSERT_TRUE(watcher_->watch(inbox_, 0).ok());
  }

  // The next queued path, waiting for it at most 20 s.
  std::optional<fs::path> next_queued() {
    std::string path;
    if (upload_rx_.recv_until(clock_, clock_.now() + 20s, path) !=
        UploadReceiver::WaitResult::kValue)
      return std::nullopt;
    return path;
  }

  // Files written after an event are delivered no earlier than it, so once a marker written
  // last comes out of the queue, anything else the earlier changes would queue is there too.
  std::optional<fs::path> next_queued_before_marker() {
    const fs::path marker = inbox_ / "zz-marker.pdf";
    test::write_file(marker);
    auto path = next_queued();
    if (path == marker) return std::nullopt;
    return path;
  }

  test::TempDir temp_;
  const fs::path inbox_ = temp_.path() / "inbox";
  SystemClock clock_;
  InotifyWatchService service_{clock_};
  UploadReceiver upload_rx_;
  UploadSender upload_tx_ = [this] {
    auto [tx, rx] = make_upload_queue();
    upload_rx_ = std::move(rx);
    return tx;
  }();
  std::unique_ptr<FileWatcher> watcher_;
};

TEST_F(WatchQueue, ACopiedFileIsQueuedOnceAfterTheDebounce) {
  test::write_file(temp_.path() / "scan.pdf", std::string(1 << 20, 'x'));
  fs::copy_file(temp_.path() / "scan.pdf", inbox_ / "scan.pdf");
  const auto copied = std::chrono::steady_clock::now();
  EXPECT_EQ(next_queued(), inbox_ / "scan.pdf");
  EXPECT_GE(std::chrono::steady_clock::now() - copied, kTimeout);
  EXPECT_EQ(next_queued_before_marker(), std::nullopt);
}

TEST_F(WatchQueue, AFileWrittenUnderATmpNameIsQueuedUnderItsFinalNameOnly) {
  test::write_file(inbox_ / "invoice.pdf.tmp");
  fs::rename(inbox_ / "invoice.pdf.tmp", inbox_ / "invoice.pdf");
  EXPECT_EQ(next_queued(), inbox_ / "invoice.pdf");
  EXPECT_EQ(next_queued_before_marker(), std::nullopt);
}

TEST_F(WatchQueue, AFileSixLevelsDownIsQueued) {
  test::write_file(inbox_ / "a/b/c/d/e/f/deep.pdf");
  EXPECT_EQ(next_queued(), inbox_ / "a/b/c/d/e/f/deep.pdf");
}

TEST_F(WatchQueue, DeletingOrReadingAFileQueuesNothing) {
  // Present before the watch, so neither has an event of its own yet.
  const fs::path kept = inbox_ / "kept.pdf", gone = inbox_ / "gone.pdf";
  watcher_.reset();
  test::write_file(kept);
  test::write_file(gone);
  SetUp();
  fs::remove(gone);
  std::ifstream in(kept, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  EXPECT_FALSE(content.empty());
  EXPECT_EQ(next_queued_before_marker(), std::nullopt);
}

}  // namespace
}  // namespace vandrel
