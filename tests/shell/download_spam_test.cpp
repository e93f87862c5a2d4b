// Downloads that a page starts over and over, against the real save dialog and the pause in
// asking that a cancel starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "downloads.h"
#include "fake_service/fake_service.h"
#include "gtk_session.h"
#include "platform/linux/web_view_host.h"
#include "support/temp_dir.h"
#include "ui/windows.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::find_chooser;
using test::pump_for;
using test::pump_until;
using test::read_all;

constexpr const char* kInvoice = "%PDF-1.4\n% sent again and again\n%%EOF\n";

std::vector<fs::path> dropped_files() { return test::dropped_files("invoice-again"); }

// The chooser once it has the input focus, so that keys typed reach it; nullptr when none came.
GtkWidget* focused_chooser() {
  GtkWidget* chooser = nullptr;
  pump_until([&] {
    chooser = find_chooser();
    return chooser != nullptr && gtk_window_is_active(GTK_WINDOW(chooser));
  });
  return chooser;
}

// A dialog's widgets, each noted as it is freed. A source of the main loop that still holds one of
// them once it is freed hands freed memory to its callback when it fires: a use after free, which
// shows as a warning only once the memory has been taken again.
class FreedWidgets {
 public:
  explicit FreedWidgets(GtkWidget* dialog) { watch(dialog); }
  ~FreedWidgets() {
    for (GObject* widget : alive_) g_object_weak_unref(widget, &FreedWidgets::gone, this);
  }
  FreedWidgets(const FreedWidgets&) = delete;
  FreedWidgets& operator=(const FreedWidgets&) = delete;

  bool freed(GtkWidget* widget) const { return freed_.count(widget) != 0; }

  // Each freed widget that a source still holds, by its type and the source's name.
  std::vector<std::string> still_held() const {
    std::vector<std::string> held;
    for (const auto& [widget, type] : freed_) {
      if (GSource* source = g_main_context_find_source_by_user_data(nullptr, widget)) {
        const char* name = g_source_get_name(source);
        held.push_back(type + " in " + (name != nullptr ? name : "a source"));
      }
    }
    return held;
  }

 private:
  static void watch_child(GtkWidget* widget, gpointer self) {
    static_cast<FreedWidgets*>(self)->watch(widget);
  }
  void watch(GtkWidget* widget) {
    if (!alive_.insert(G_OBJECT(widget)).second) return;
    types_[widget] = G_OBJECT_TYPE_NAME(widget);
    g_object_weak_ref(G_OBJECT(widget), &FreedWidgets::gone, this);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &watch_child, this);
  }
  static void gone(gpointer self, GObject* widget) {
    auto* watched = static_cast<FreedWidgets*>(self);
    watched->alive_.erase(widget);
    watched->freed_[widget] = watched->types_[widget];
  }

  std::set<GObject*> alive_;
  std::map<void*, std::string> types_;
  std::map<void*, std::string> freed_;
};

// Each download that the windows' pages start, counted as it starts and as it fails.
struct DownloadCount {
  int started = 0;
  int failed = 0;
};

void count_downloads(WebKitWebView* view, DownloadCount& count) {
  g_signal_connect(
      webkit_web_view_get_context(view), "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, DownloadCount* out) {
        ++out->started;
        g_signal_connect(
            download, "failed",
            G_CALLBACK(+[](WebKitDownload*, GError*, DownloadCount* c) { ++c->failed; }), out);
      }),
      &count);
}

// Types the whole path in the chooser's name field, as the user may, and accepts. The folder shown
// stays as it was.
void keep_in(GtkWidget* chooser, const fs::path& path) {
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.c_str());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

class DownloadSpamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::open_display();
    // Another site's frame in the app's page, as an advertisement is: "/spam" sends its small
    // frame to an attachment every 300 ms, "/once" holds one such frame.
    other_.set_default("/invoice", FakeAnswer{.body = kInvoice,
                                              .headers = {{"content-type", "application/pdf"},
                                                          {"content-disposition",
                                                           "attachment; filename=\"invoice-again"
                                                           ".pdf\""}}});
    other_.set_default("/spam", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe id="f" width="10" height="10"></iframe><script>
let n = 0;
setInterval(() => { document.getElementById("f").src = "/invoice?" + n++; }, 300);
</script></body>)HTML",
                                                 "text/html"));
    other_.set_default("/once", FakeAnswer::text(200, R"HTML(<!doctype html><body>
<iframe width="10" height="10" src="/invoice"></iframe></body>)HTML",
                                                 "text/html"));
    for (const char* path : {"/spam", "/once"}) {
      app_.set_default(path, FakeAnswer::text(200,
                                              "<!doctype html><body><iframe src=\"" +
                                                  other_.base_url() + path + "\"></iframe></body>",
                                              "text/html"));
    }
    app_.set_default("/quiet", FakeAnswer::text(200, "<!doctype html><p>quiet</p>", "text/html"));
    ASSERT_TRUE(dropped_files().empty()) << "an earlier run left a download";
  }

  // With `stand_in`, the user's answers are the test's, given through `asked_`; without, the
  // system's save dialog asks.
  WebViewHost& host(bool stand_in) {
    WebViewHostOptions options;
    if (stand_in) {
      options.choose_save_path = [this](const SaveRequest&, GtkWindow*, SaveChosen done) {
        asked_.push_back(std::move(done));
      };
    }
    options.steady_now = [this] { return now_; };
    host_ = std::make_unique<WebViewHost>(loop_, std::move(options));
    return *host_;
  }

  // A visible window of the app on `path`, loaded.
  GtkWebWindow& window(const std::string& label, const std::string& path) {
    WindowOptions options =
        main_window_options(app_.base_url() + path, [](const Navigation&) { return true; });
    options.label = label;
    options.visible = true;
    EXPECT_TRUE(host_->build_window(options).ok());
    GtkWebWindow* built = host_->window(label);
    EXPECT_TRUE(test::wait_for_load(built->web_view()));
    return *built;
  }

  size_t invoices_sent() const { return other_.requests_to("/invoice").size(); }

  test::StderrCapture stderr_;
  GtkLoop loop_;
  test::FakeService app_;
  test::FakeService other_{test::foreign_site()};
  test::TempDir chosen_dir_;
  // The host's time, moved by the tests.
  std::chrono::steady_clock::time_point now_;
  std::vector<SaveChosen> asked_;
  DownloadCount downloads_;
  std::unique_ptr<WebViewHost> host_;
};

TEST_F(DownloadSpamTest, EscapeAtEachDialogOfAFrameThatDownloadsAgainAndAgain) {
  host(/*stand_in=*/false);
  GtkWebWindow& main = window("main", "/spam");
  // The user presses Escape at different points of the dialog's start: the timers that the
  // chooser set going as it opened are still due, or have run.
  for (const auto wait : {0ms, 20ms, 40ms, 60ms, 80ms, 100ms, 200ms}) {
    SCOPED_TRACE(std::to_string(wait.count()) + " ms after the dialog came");
    GtkWidget* chooser = focused_chooser();
    ASSERT_NE(chooser, nullptr) << "no dialog came";
    const FreedWidgets widgets(chooser);
    pump_for(wait);
    ASSERT_TRUE(test::type_keys("key Escape"));
    ASSERT_TRUE(pump_until([&] { return widgets.freed(chooser); })) << "the dialog stayed";
    EXPECT_EQ(widgets.still_held(), std::vector<std::string>{});
    // The frame goes on, and for 10 s it is not asked about.
    const size_t sent = invoices_sent();
    EXPECT_FALSE(pump_until([] { return find_chooser() != nullptr; }, 1500ms))
        << "a dialog came back after a cancel";
    EXPECT_GE(invoices_sent(), sent + 3);
    now_ += 10s;
  }
  // The user goes elsewhere while it is quiet, and later keeps a download of another page.
  ASSERT_NE(focused_chooser(), nullptr);
  ASSERT_TRUE(test::type_keys("key Escape"));
  ASSERT_TRUE(pump_until([] { return find_chooser() == nullptr; }));
  ASSERT_TRUE(main.navigate(app_.base_url() + "/quiet").ok());
  ASSERT_TRUE(test::wait_for_load(main.web_view()));
  now_ += 10s;
  ASSERT_TRUE(main.navigate(app_.base_url() + "/once").ok());
  GtkWidget* chooser = focused_chooser();
  ASSERT_NE(chooser, nullptr);
  const fs::path kept = chosen_dir_.path() / "kept.pdf";
  keep_in(chooser, kept);
  EXPECT_TRUE(pump_until([&] { return read_all(kept) == kInvoice; })) << read_all(kept);
  pump_for(500ms);
  EXPECT_EQ(find_chooser(), nullptr);
  EXPECT_EQ(dropped_files(), std::vector<fs::path>{});
  EXPECT_EQ(stderr_.glib_complaints(), std::vector<std::string>{});
}

TEST_F(DownloadSpamTest, ForTenSecondsAfterACancelDownloadsAreCancelledUnasked) {
  host(/*stand_in=*/true);
  GtkWebWindow& main = window("main", "/quiet");
  count_downloads(main.web_view(), downloads_);
  const auto start = now_;
  struct Step {
    // Since the first cancel.
    std::chrono::milliseconds after;
    bool asked;
    // When asked: the file kept, or none when the user cancels.
    std::optional<const char*> keep;
  };
  const Step steps[] = {
      {0ms, true, std::nullopt},     {0ms, false, {}},
      {9999ms, false, {}},           {10000ms, true, "kept.pdf"},
      {10000ms, true, std::nullopt},  // keeping a download starts no pause
      {19999ms, false, {}},          {20000ms, true, "kept-later.pdf"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.after.count()) + " ms after the first cancel");
    now_ = start + step.after;
    const DownloadCount before = downloads_;
    const size_t asked = asked_.size();
    ASSERT_TRUE(main.navigate(app_.base_url() + "/once").ok());
    ASSERT_TRUE(pump_until([&] { return downloads_.started == before.started + 1; }));
    if (!step.asked) {
      ASSERT_TRUE(pump_until([&] { return downloads_.failed == before.failed + 1; }))
          << "the download was not cancelled";
      EXPECT_EQ(asked_.size(), asked);
      continue;
    }
    ASSERT_TRUE(pump_until([&] { return asked_.size() == asked + 1; })) << "the user was not asked";
    if (!step.keep) {
      asked_.back()(std::nullopt);
      EXPECT_TRUE(pump_until([&] { return downloads_.failed == before.failed + 1; }));
      continue;
    }
    const fs::path kept = chosen_dir_.path() / *step.keep;
    asked_.back()(kept);
    EXPECT_TRUE(pump_until([&] { return read_all(kept) == kInvoice; })) << read_all(kept);
  }
  pump_for(300ms);
  EXPECT_EQ(downloads_.started, 7);
  EXPECT_EQ(asked_.size(), 4u);
  EXPECT_EQ(dropped_files(), std::vector<fs::path>{});
}

TEST_F(DownloadSpamTest, AWindowClosedWhileItsDialogIsUpLeavesNoWarning) {
  host(/*stand_in=*/false);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept after the window closed" : "cancelled after the window closed");
    GtkWebWindow& shop = window("shop", "/once");
    ASSERT_NE(focused_chooser(), nullptr);
    ASSERT_TRUE(shop.close().ok());
    ASSERT_TRUE(pump_until([&] { return host_->window("shop") == nullptr; }));
    pump_for(300ms);
    // The dialog waits for its answer all the same.
    GtkWidget* chooser = find_chooser();
    ASSERT_NE(chooser, nullptr);
    const fs::path kept = chosen_dir_.path() / "after.pdf";
    if (keep) {
      keep_in(chooser, kept);
    } else {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(pump_until([] { return find_chooser() == nullptr; }));
    // The download is the context's, not the window's: what the user keeps is saved.
    if (keep) {
      EXPECT_TRUE(pump_until([&] { return read_all(kept) == kInvoice; }));
    }
    pump_for(500ms);
    EXPECT_EQ(fs::exists(kept), keep);
    now_ += 10s;
  }
  EXPECT_EQ(dropped_files(), std::vector<fs::path>{});
  EXPECT_EQ(stderr_.glib_complaints(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vandrel
