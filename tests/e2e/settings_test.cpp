// The settings window from the tray: saving the autostart choice and disconnecting the computer.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "desktop_scenario.h"
#include "support/file_modes.h"

namespace vandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page's keyboard order with a key stored and no folder: disconnect, the manual-key details,
// add folder, the autostart box, the advanced details, save.
const std::vector<std::string> kToSave = {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"};

// Tells when the activity log has been opened for reading and closed again: the settings page asks
// for its activity list as soon as its script runs, and nothing else in this scenario reads the
// log, so that marks the page as ready for keys.
class LogReads {
 public:
  explicit LogReads(const fs::path& log)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(log.filename().string()) {
    if (fd_ >= 0) inotify_add_watch(fd_, log.parent_path().c_str(), IN_CLOSE_NOWRITE);
  }
  ~LogReads() {
    if (fd_ >= 0) close(fd_);
  }
  bool seen() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return seen_;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) seen_ = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::string name_;
  bool seen_ = false;
};

class SettingsScenario : public DesktopScenario {
 protected:
  // A click on the page's heading starts the keyboard order afresh; the keys are pressed again
  // until `done` holds, since the page may still be loading at the first try.
  bool press_until(const std::vector<std::string>& keys, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto windows = mapped(kSettingsTitle);
      const bool pressed = windows.size() == 1 &&
                           display_->click(windows[0], windows[0].width / 2, 30) &&
                           display_->press_keys(windows[0], keys);
      if (wait_until(done, pressed ? 4s : 1s)) return true;
    }
    return false;
  }
};

TEST_F(SettingsScenario, TheTraysSettingsSaveAutostartAndDisconnect) {
  store_key("vk_stored_key");
  // An upload of an earlier run.
  fs::create_directories(activity_log().parent_path());
  std::ofstream(activity_log())
      << nlohmann::json({{"ts", "2026-12-01T09:30:00+00:00"},
                         {"event", "uploaded"},
                         {"path", (home() / "Documents" / "receipt-0412.pdf").string()}})
             .dump()
      << "\n";
  // As an earlier version left them: readable by everyone.
  for (const auto& [path, mode] : {std::pair{activity_log(), 0644},
                                   {activity_log().parent_path(), 0755},
                                   {activity_log().parent_path().parent_path(), 0755},
                                   {settings_folder() / "config.json", 0644},
                                   {settings_folder(), 0755}})
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  auto& program = launch({"--hidden"});
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";
  // Closed at the start, before anything is written into them.
  EXPECT_EQ(test::mode_of(settings_folder()), 0700);
  EXPECT_EQ(test::mode_of(activity_log().parent_path()), 0700);
  EXPECT_EQ(test::mode_of(activity_log().parent_path().parent_path()), 0700);
  std::vector<std::string> labels;
  for (const auto& entry : bus_->menu()) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"פתח את ונדרל", "הגדרות", "יציאה"}));

  // The program's own first entry: its start-up is done with the log.
  ASSERT_TRUE(wait_until([&] { return activity_events().size() > 1; })) << "no activity logged";
  LogReads page_reads(activity_log());
  ASSERT_TRUE(bus_->click_menu("הגדרות"));
  ASSERT_TRUE(wait_until([&] { return mapped(kSettingsTitle).size() == 1; }))
      << "no settings window";
  ASSERT_TRUE(wait_until([&] { return page_reads.seen(); }, 30s))
      << "the settings page never asked for its activity list";
  // The page lists the activity: the earlier run's upload with its label and file name.
  EXPECT_TRUE(wait_until([&] {
    return reads(program, "2026-12-01T09:30:00 הועלה receipt-0412.pdf");
  })) << "the activity list does not show the earlier upload";
  // The window list is read afresh each time: a search can miss it while other programs' windows
  // come and go.
  EXPECT_TRUE(wait_until([&] {
    const auto shown = mapped(kSettingsTitle);
    return shown.size() == 1 && shown[0].width == 560 && shown[0].height == 720;
  })) << "the settings window is not 560 by 720";

  // Autostart is on by default: saving writes the entry.
  auto with_return = kToSave;
  with_return.push_back("Return");
  ASSERT_TRUE(press_until(with_return, [&] { return fs::exists(autostart_entry()); }))
      << "saving with autostart on wrote no entry";
  EXPECT_EQ(read_settings().value("autostart", false), true);
  // The desktop reads the entry; everything else is the user's alone by now.
  EXPECT_EQ(test::mode_of(autostart_entry()), 0644);
  EXPECT_EQ(reachable_by_others(), std::vector<std::string>{});

  // Unticked and saved again: the entry goes.
  auto untick = kToSave;
  untick.insert(untick.begin() + 4, "space");
  untick.push_back("Return");
  ASSERT_TRUE(press_until(untick, [&] { return !fs::exists(autostart_entry()); }))
      << "saving with autostart off left the entry";
  EXPECT_EQ(read_settings().value("autostart", true), false);

  // Disconnect: the key is erased and revoked.
  ASSERT_TRUE(press_until({"Tab", "Return"}, [&] { return !stored_key().has_value(); }))
      << "the key is still stored";
  ASSERT_TRUE(wait_until([&] {
    return !service_.requests_to("/api/v1/desktop/disconnect").empty();
  })) << "the service was not told";
  const auto revoke = service_.requests_to("/api/v1/desktop/disconnect").front();
  EXPECT_EQ(revoke.method, "POST");
  EXPECT_EQ(revoke.header("authorization"), "Bearer vk_stored_key");
  EXPECT_TRUE(program.running());
}

TEST_F(SettingsScenario, ASettingsWindowOpenWhileOnboardingPairsShowsAndKeepsTheInbox) {
  auto& program = launch();
  ASSERT_TRUE(wait_until([&] { return !bus_->tray_items().empty(); })) << "no tray item";
  ASSERT_TRUE(wait_until([&] { return mapped(kMainTitle).size() == 1; })) << "no onboarding window";
  const auto onboarding = mapped(kMainTitle)[0];

  // Opened before the pairing, it shows the computer not connected and no folder.
  ASSERT_TRUE(bus_->click_menu("הגדרות"));
  ASSERT_TRUE(wait_until([&] { return reads(program, "✗ לא מחובר — ההעלאות מושבתות"); }, 30s))
      << "the settings page does not show the computer disconnected";

  // Paired from the onboarding window, which sets up the inbox.
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    ASSERT_TRUE(display_->press_keys(onboarding, {"Tab", "Return"}));
    opened = wait_until([&] { return !browser_addresses().empty(); }, 5s);
  }
  ASSERT_TRUE(opened) << "the connect button did not open the browser";
  ASSERT_TRUE(wait_until(
      [&] {
        const auto settings = read_settings();
        return settings.is_object() && settings.contains("watch_folders") &&
               settings["watch_folders"] == nlohmann::json::array({inbox().string()});
      },
      30s))
      << "the inbox was not saved";

  // The settings window shows both now: connected, and the inbox with its remove button.
  EXPECT_TRUE(wait_until([&] {
    return reads(program, "✓ המחשב מחובר לחשבון") && reads(program, "הסר");
  })) << "the settings page still shows what it showed before the pairing";

  // Saved there with autostart unticked: disconnect, the manual-key details, the inbox's remove
  // button, add folder, the autostart box, the advanced details, save.
  const std::vector<std::string> untick_and_save = {"Tab",   "Tab", "Tab", "Tab",   "Tab",
                                                    "space", "Tab", "Tab", "Return"};
  ASSERT_TRUE(press_until(untick_and_save, [&] {
    return read_settings().value("autostart", true) == false;
  })) << "the settings were not saved";
  EXPECT_EQ(read_settings()["watch_folders"], nlohmann::json::array({inbox().string()}));
  EXPECT_EQ(stored_key(), "vk_test_key");
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace vandrel::test
