#include "uploader/enqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/shared_state.h"
#include "credentials/api_key_store.h"
#include "support/test_app.h"
#include "watcher/files.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// A store whose lookups wait until the test lets them answer that the key is stored, as a busy
// or still starting keyring's do. Reading the secret fails the test.
class WaitingStore final : public CredentialBackend {
 public:
  Result<std::string> read(const CredentialId&) override {
    ADD_FAILURE() << "the secret was read";
    return make_error(kNoEntryText);
  }
  Status write(const CredentialId&, std::string_view) override { return {}; }
  Status remove(const CredentialId&) override { return {}; }
  Status find(const CredentialId&) override {
    answered_.wait();
    return {};
  }
  void answer() { answer_.set_value(); }

 private:
  std::promise<void> answer_;
  std::shared_future<void> answered_ = answer_.get_future().share();
};

class EnqueueFiles : public ::testing::Test {
 protected:
  // Registers on `app` the shared state the setup hook would, keeping the queue's receiver here.
  void register_daemon(App& app) {
    auto [wake_tx, wake_rx] = make_channel<Wake>();
    auto [upload_tx, upload_rx] = make_upload_queue();
    wake_rx_ = std::move(wake_rx);
    upload_rx_ = std::move(upload_rx);
    app.manage(std::make_shared<DaemonHandle>(DaemonHandle{wake_tx, upload_tx}));
  }
  void store_key() { ASSERT_TRUE(store_api_key(app_, "vk_key").ok()); }
  fs::path doc(const std::string& name) {
    const fs::path path = app_.root() / "docs" / name;
    test::write_file(path);
    return path;
  }

  test::TestApp app_;
  Receiver<Wake> wake_rx_;
  UploadReceiver upload_rx_;
};

TEST_F(EnqueueFiles, QueuesWhatPassesTheFilterWithOneNotice) {
  register_daemon(app_);
  store_key();
  const fs::path a = doc("a.pdf"), docx = doc("b.docx"), c = doc("c.png");
  struct Case {
    std::vector<fs::path> paths;
    std::vector<fs::path> queued;
    std::string body;  // empty: no notification
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{app_.root() / "docs", doc("notes.txt"), app_.root() / "missing.pdf"}, {}, ""},
      {{a, docx, c}, {a, c}, "2 מסמכים נשלחו לונדרל"},
      {{c}, {c}, "מסמך אחד נשלח לונדרל"},
      {{a, a}, {a, a}, "2 מסמכים נשלחו לונדרל"},
  };
  size_t shown = 0;
  for (const auto& c_ : cases) {
    enqueue_files(app_, c_.paths);
    EXPECT_EQ(test::drain(upload_rx_), c_.queued);
    const auto notices = app_.notifier.shown();
    if (c_.body.empty()) {
      EXPECT_EQ(notices.size(), shown);
    } else {
      ASSERT_EQ(notices.size(), ++shown);
      EXPECT_EQ(notices.back(), (test::Notification{"Vandrel", c_.body}));
    }
  }
}

// The worker drops what it takes without a key, so the notice must not say "sent"; the paths are
// queued all the same, each to leave its no_api_key entry.
TEST_F(EnqueueFiles, WithoutAStoredKeyTheNoticeSaysTheDocumentsWereNotSent) {
  register_daemon(app_);
  const fs::path a = doc("a.pdf"), c = doc("c.png");
  const struct {
    const char* name;
    bool store_fails;
    std::vector<fs::path> paths;
    std::vector<fs::path> queued;
    std::string body;
  } cases[] = {
      {"one", false, {a, doc("notes.txt")}, {a}, "המחשב לא מחובר לחשבון — המסמך לא נשלח"},
      {"two", false, {a, c}, {a, c}, "המחשב לא מחובר לחשבון — 2 מסמכים לא נשלחו"},
      {"a store that cannot be read",
       true,
       {a, a, c},
       {a, a, c},
       "המחשב לא מחובר לחשבון — 3 מסמכים לא נשלחו"},
  };
  size_t shown = 0;
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.name);
    if (c_.store_fails) app_.credentials.fail_with("the keyring is locked");
    enqueue_files(app_, c_.paths);
    EXPECT_EQ(test::drain(upload_rx_), c_.queued);
    const auto notices = app_.notifier.shown();
    ASSERT_EQ(notices.size(), ++shown);
    EXPECT_EQ(notices.back(), (test::Notification{"Vandrel", c_.body}));
  }
}

// The main thread's form: the paths are queued before the store is asked, and the notice
// follows the store's answer on a task of its own.
TEST_F(EnqueueFiles, WithoutWaitingQueuesAtOnceAndNoticesOnceTheStoreAnswers) {
  WaitingStore store;
  const auto app = app_.make_app(store);
  register_daemon(*app);
  const fs::path a = doc("a.pdf"), c = doc("c.png");
  auto call = std::async(std::launch::async, [&] {
    enqueue_files_without_waiting(*app, {c, doc("notes.txt"), a});
  });
  const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_EQ(test::drain(upload_rx_), (std::vector<fs::path>{c, a}));
  EXPECT_TRUE(app_.notifier.shown().empty());
  store.answer();
  ASSERT_TRUE(returned) << "the call waited for the store";
  app->runtime().join_all();
  EXPECT_EQ(app_.notifier.shown(),
            (std::vector<test::Notification>{{"Vandrel", "2 מסמכים נשלחו לונדרל"}}));
}

TEST_F(EnqueueFiles, DoesNothingBeforeTheDaemonHandleIsRegistered) {
  const fs::path a = doc("a.pdf");
  enqueue_files(app_, {a});
  EXPECT_TRUE(app_.notifier.shown().empty());
}

TEST_F(EnqueueFiles, CountsPathsEvenWhenTheQueueIsClosedAndIgnoresNoticeFailures) {
  register_daemon(app_);
  store_key();
  upload_rx_.close();
  app_.notifier.fail_with("no notification service");
  const std::vector<fs::path> paths{doc("a.pdf"), doc("b.jpg"), doc("c.tiff")};
  enqueue_files(app_, paths);
  ASSERT_EQ(app_.notifier.shown().size(), 1u);
  EXPECT_EQ(app_.notifier.shown()[0].body, "3 מסמכים נשלחו לונדרל");
}

}  // namespace
}  // namespace vandrel
