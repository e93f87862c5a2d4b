#include "watcher/folder_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "activity/activity_log.h"
#include "config/config.h"
#include "credentials/api_key_store.h"
#include "platform/linux/inotify_watcher.h"
#include "support/test_app.h"
#include "watcher/fake_watch_service.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Waits for `done` to hold, looking every few milliseconds, at most 20 s.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The credential store, counting the reads: a cycle reads the key once, after the settings.
class CountingCredentials final : public CredentialBackend {
 public:
  Result<std::string> read(const CredentialId& id) override {
    auto secret = inner_.read(id);
    ++reads_;
    return secret;
  }
  Status write(const CredentialId& id, std::string_view text) override {
    return inner_.write(id, text);
  }
  Status remove(const CredentialId& id) override { return inner_.remove(id); }
  Status find(const CredentialId& id) override { return inner_.find(id); }
  int reads() const { return reads_; }

 private:
  test::MemoryCredentials inner_;
  std::atomic<int> reads_ = 0;
};

// Counts how often config.json has been read, which every cycle does once at its start: the
// kernel reports each close of the file after reading.
class ConfigReads {
 public:
  explicit ConfigReads(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
  }
  ~ConfigReads() { ::close(fd_); }
  bool wait_for(int reads) {
    return eventually([&] {
      alignas(inotify_event) char buffer[4096];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
        for (ssize_t offset = 0; offset < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          if (event->len > 0 && std::string_view(event->name) == "config.json") ++reads_;
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      return reads_ >= reads;
    });
  }

 private:
  int fd_;
  int reads_ = 0;
};

// The real service, with a document arriving in each folder just before its watch is made. Were
// the folders scanned first, that is the moment between their listing and their watch.
class ArrivalBeforeEachWatch final : public FileWatchService {
 public:
  explicit ArrivalBeforeEachWatch(FileWatchService& inner) : inner_(inner) {}

  Result<std::unique_ptr<FileWatcher>> create(Clock::Duration timeout, Clock::Duration tick,
                                              WatchHandler handler) override {
    auto created = inner_.create(timeout, tick, std::move(handler));
    if (!created) return make_error(created.error());
    return std::unique_ptr<FileWatcher>(new Watcher(std::move(created.value())));
  }

 private:
  struct Watcher final : FileWatcher {
    explicit Watcher(std::unique_ptr<FileWatcher> inner_) : inner(std::move(inner_)) {}
    Status watch(const fs::path& path, unsigned link_depth) override {
      test::write_file(path / "arrived.pdf");
      return inner->watch(path, link_depth);
    }
    std::unique_ptr<FileWatcher> inner;
  };
  FileWatchService& inner_;
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(inbox_ / "a.pdf");
    test::write_file(inbox_ / "notes.txt");
    configure({});
  }
  void TearDown() override { stop(); }

  void configure(std::vector<std::string> folders) {
    AppConfig config = default_config();
    config.watch_folders = std::move(folders);
    ASSERT_TRUE(save_config(app_, config).ok());
  }
  void pair() { ASSERT_TRUE(store_api_key(app_, "vk_test").ok()); }

  void start(FileWatchService& service) {
    auto [wake_tx, wake_rx] = make_channel<Wake>();
    wake_tx_ = std::move(wake_tx);
    task_ = std::thread([this, &service, rx = std::move(wake_rx)]() mutable {
      run_watcher(app_, service, upload_tx_, std::move(rx));
    });
  }
  void wake() { ASSERT_TRUE(wake_tx_.send(Wake{})); }
  // Whether `path` is queued within `limit`; the paths queued before it are dropped.
  bool queued_within(const fs::path& path, Clock::Duration limit) {
    const auto deadline = clock_.now() + limit;
    for (std::string queued;
         upload_rx_.recv_until(clock_, deadline, queued) == UploadReceiver::WaitResult::kValue;)
      if (queued == path) return true;
    return false;
  }
  // Closes the wake channel and waits for the task to end.
  void stop() {
    wake_tx_ = Sender<Wake>();
    if (task_.joinable()) task_.join();
  }

  std::vector<nlohmann::json> log_entries() {
    std::vector<nlohmann::json> entries;
    std::ifstream in(activity_log_path(app_));
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }
  size_t count_of(const std::string& event) {
    size_t count = 0;
    for (const auto& entry : log_entries()) count += entry["event"] == event;
    return count;
  }

  test::TestApp test_app_;
  CountingCredentials credentials_;
  std::unique_ptr<App> handle_ = test_app_.make_app(credentials_);
  App& app_ = *handle_;
  const fs::path inbox_ = test_app_.root() / "inbox";
  // Services outlive the task, which the tear-down ends.
  test::FakeWatchService fake_;
  SystemClock clock_;
  InotifyWatchService inotify_{clock_};
  UploadReceiver upload_rx_;
  UploadSender upload_tx_ = [this] {
    auto [tx, rx] = make_upload_queue();
    upload_rx_ = std::move(rx);
    return tx;
  }();
  Sender<Wake> wake_tx_;
  std::thread task_;
};

TEST_F(FolderWatcherTest, StaysIdleWithoutFoldersUntilAWakeAfterOneIsAdded) {
  pair();
  ConfigReads config_reads(config_path(app_).parent_path());
  start(fake_);
  ASSERT_TRUE(config_reads.wait_for(1));
  configure({inbox_.string()});
  wake();
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  stop();
  EXPECT_EQ(credentials_.reads(), 1);  // the idle cycle did not read the key
  EXPECT_EQ(fake_.creations(), 1);
  EXPECT_EQ(fake_.watched(), std::vector<fs::path>{inbox_});
  EXPECT_EQ(test::drain(upload_rx_), std::vector<fs::path>{inbox_ / "a.pdf"});
  EXPECT_EQ(log_entries().size(), 1u);
}

TEST_F(FolderWatcherTest, StaysIdleWithoutAKeyUntilAWakeAfterPairing) {
  configure({inbox_.string()});
  start(fake_);
  ASSERT_TRUE(eventually([&] { return credentials_.reads() == 1; }));
  pair();
  wake();
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  stop();
  EXPECT_EQ(fake_.creations(), 1);
  EXPECT_EQ(test::drain(upload_rx_), std::vector<fs::path>{inbox_ / "a.pdf"});
  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], inbox_.string());
  EXPECT_FALSE(entries[0].contains("error"));
}

TEST_F(FolderWatcherTest, OneMissingFolderStopsTheWatchingOfAll) {
  const fs::path missing = test_app_.root() / "missing";
  const fs::path later = test_app_.root() / "later";
  test::write_file(later / "b.pdf");
  configure({inbox_.string(), missing.string(), later.string()});
  pair();
  const size_t threads = std::distance(fs::directory_iterator("/proc/self/task"), {});
  start(inotify_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_error") == 1; }));
  // The watcher made for the first folder is gone again: only the task's own thread is left.
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/task"), {}), threads + 1);
  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], inbox_.string() + ", " + missing.string() + ", " + later.string());
  EXPECT_EQ(entries[0]["error"], "watch " + missing.string() + ": No such file or directory");
  stop();
  // Every folder was scanned although the watching failed.
  EXPECT_EQ(test::drain(upload_rx_), (std::vector<fs::path>{inbox_ / "a.pdf", later / "b.pdf"}));
}

TEST_F(FolderWatcherTest, AFailedWatchDropsTheWatcherAndTriesNoLaterFolder) {
  const fs::path broken = test_app_.root() / "broken";
  const fs::path later = test_app_.root() / "later";
  configure({inbox_.string(), broken.string(), later.string()});
  pair();
  fake_.fail_watch_of(broken, "Permission denied");
  start(fake_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_error") == 1; }));
  EXPECT_EQ(fake_.watched(), (std::vector<fs::path>{inbox_, broken}));
  EXPECT_EQ(fake_.alive(), 0);
  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], inbox_.string() + ", " + broken.string() + ", " + later.string());
  EXPECT_EQ(entries[0]["error"], "watch " + broken.string() + ": Permission denied");
}

TEST_F(FolderWatcherTest, AWatcherThatCannotBeMadeIsLoggedWithItsText) {
  const fs::path second = test_app_.root() / "second";
  configure({inbox_.string(), second.string()});
  pair();
  fake_.fail_creation("the system's limit of inotify instances was reached");
  start(fake_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_error") == 1; }));
  const auto entries = log_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], inbox_.string() + ", " + second.string());
  EXPECT_EQ(entries[0]["error"], "the system's limit of inotify instances was reached");
  stop();
  // The folders were scanned all the same, after the failure was logged.
  EXPECT_EQ(test::drain(upload_rx_), std::vector<fs::path>{inbox_ / "a.pdf"});
}

TEST_F(FolderWatcherTest, EveryWakeIsAFullCycleAndClosingEndsIt) {
  const fs::path second = test_app_.root() / "second";
  test::write_file(second / "b.png");
  configure({inbox_.string(), second.string()});
  pair();
  start(fake_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  EXPECT_EQ(fake_.timeout(), 2s);
  EXPECT_EQ(fake_.tick(), 500ms);
  EXPECT_EQ(log_entries()[0]["path"], inbox_.string() + ", " + second.string());
  // The watch's events reach the queue through the task's handler.
  fake_.deliver(std::vector<WatchEvent>{{WatchEventKind::kCreate, {inbox_ / "a.pdf"}}});
  EXPECT_EQ(test::drain(upload_rx_),
            (std::vector<fs::path>{inbox_ / "a.pdf", second / "b.png", inbox_ / "a.pdf"}));

  for (int i = 0; i < 3; ++i) wake();
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 4; }));
  EXPECT_EQ(fake_.creations(), 4);
  EXPECT_EQ(fake_.alive(), 1);
  EXPECT_EQ(fake_.most_alive(), 1);  // each cycle dropped the watch before making the next
  EXPECT_EQ(test::drain(upload_rx_).size(), 6u);

  stop();
  EXPECT_EQ(fake_.alive(), 0);
  // The task and its watcher have let go of their senders: only the test's own is left.
  upload_tx_ = UploadSender();
  EXPECT_TRUE(upload_rx_.is_closed());
}

// A file that arrives while the cycle sets up is seen by the watch or by the scan: the watches
// are in place before the folders are listed.
TEST_F(FolderWatcherTest, AFileArrivingWhileTheCycleSetsUpIsQueued) {
  const fs::path second = test_app_.root() / "second";
  fs::create_directories(second);
  configure({inbox_.string(), second.string()});
  pair();
  ArrivalBeforeEachWatch arriving(inotify_);
  start(arriving);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  // Longer than the debounce, so an event would have come by now too.
  EXPECT_TRUE(queued_within(inbox_ / "arrived.pdf", 4s));
  EXPECT_TRUE(queued_within(second / "arrived.pdf", 4s));
}

// Links to folders are scanned, so they are watched too.
TEST_F(FolderWatcherTest, WatchesTheFoldersThatLinksInsideTheTreeLeadTo) {
  const fs::path outside = test_app_.root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, inbox_ / "link");
  configure({inbox_.string()});
  pair();
  start(inotify_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  test::write_file(outside / "new.pdf");
  EXPECT_TRUE(queued_within(inbox_ / "link" / "new.pdf", 4s));
}

// The real settings on real inotify: a file reaches the queue between 2 and 2.5 s (plus the
// time to hand it over) after its last change.
TEST_F(FolderWatcherTest, QueuesAFileTwoToTwoAndAHalfSecondsAfterItsLastWrite) {
  configure({inbox_.string()});
  pair();
  start(inotify_);
  ASSERT_TRUE(eventually([&] { return count_of("watcher_started") == 1; }));
  std::string path;
  ASSERT_EQ(upload_rx_.recv_until(clock_, clock_.now() + 20s, path),
            UploadReceiver::WaitResult::kValue);
  EXPECT_EQ(path, inbox_ / "a.pdf");  // from the scan

  std::chrono::steady_clock::time_point last_change;
  {
    std::ofstream out(inbox_ / "new.pdf", std::ios::binary);
    out << "%PDF-1.7" << std::flush;
    last_change = std::chrono::steady_clock::now();  // the close that follows is the last event
  }
  ASSERT_EQ(upload_rx_.recv_until(clock_, clock_.now() + 20s, path),
            UploadReceiver::WaitResult::kValue);
  const auto delay = std::chrono::steady_clock::now() - last_change;
  EXPECT_EQ(path, inbox_ / "new.pdf");
  EXPECT_GE(delay, 2000ms);
  EXPECT_LE(delay, 2600ms);
}

}  // namespace
}  // namespace vandrel
