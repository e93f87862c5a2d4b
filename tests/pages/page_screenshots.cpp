// Renders the two pages in their main states to PNG files, for the README:
//   page_screenshots <folder>
// Runs on a display (scripts/screenshots starts a throwaway one); the bridge is the test stub,
// answered with sample data.

#include <cstdio>
#include <filesystem>
#include <string>

#include "pages/page_checks.h"
#include "pages/page_view.h"

namespace {

using nlohmann::json;
using vandrel::test::click;
using vandrel::test::element;
using vandrel::test::PageView;

// Activity items, newest first, shown in the connected settings shot; they cover an upload, a
// retry, a duplicate, a failure, a watcher start and a pairing.
const json kActivity = json::array({
    {{"ts", "2025-03-07T14:05:09.250+00:00"},
     {"event", "uploaded"},
     {"path", "/home/dana/Desktop/Vandrel-Inbox/invoice-0317.pdf"}},
    {{"ts", "2025-03-07T14:04:51+00:00"},
     {"event", "retry"},
     {"path", "/home/dana/Desktop/Vandrel-Inbox/invoice-0317.pdf"}},
    {{"ts", "2025-03-07T13:58:12+00:00"},
     {"event", "uploaded_duplicate"},
     {"path", "/home/dana/Scans/receipt.jpg"}},
    {{"ts", "2025-03-07T13:40:02+00:00"},
     {"event", "upload_failed"},
     {"path", "/home/dana/Scans/broken.pdf"}},
    {{"ts", "2025-03-07T13:39:40+00:00"},
     {"event", "watcher_started"},
     {"path", "/home/dana/Desktop/Vandrel-Inbox, /home/dana/Scans"}},
    {{"ts", "2025-03-07T13:39:38+00:00"}, {"event", "paired"}, {"path", ""}},
});

// Settings as get_settings answers them. Only has_api_key changes between the two settings shots,
// and it decides between the connected and the not-connected key status.
json settings_view(bool connected) {
  return {{"api_base", "https://app.vandrel.io"},
          {"api_key_header", "authorization"},
          {"upload_field", "files"},
          {"watch_folders", json::array({"/home/dana/Desktop/Vandrel-Inbox", "/home/dana/Scans"})},
          {"autostart", true},
          {"has_api_key", connected}};
}

// Saves `name`.png in `folder` and prints its path after "wrote" or "FAILED"; returns whether the
// snapshot was written.
bool shoot(PageView& page, const std::filesystem::path& folder, const std::string& name) {
  // A trivial script round trip turns the main loop once more before the snapshot is taken.
  page.eval("0");
  std::string file = (folder / (name + ".png")).string();
  bool ok = page.save_snapshot(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
  return ok;
}

}  // namespace

// Exit code 2 for wrong usage, 1 if any shot failed, 0 when every shot was written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_screenshots <folder>\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  bool ok = true;
  {
    // Connected state: both start-up reads are answered, then a save is clicked and accepted, so
    // the shot shows the saved notice; no timer is advanced, so the notice is still there.
    PageView page({.path = "/settings.html", .width = 560, .height = 720});
    page.answer("get_settings", true, settings_view(true));
    page.answer("get_recent_activity", true, kActivity);
    page.eval(click("save"));
    page.answer("save_settings", true, nullptr);
    // shoot comes before `&& ok`, so every shot is still taken after an earlier one fails.
    ok = shoot(page, folder, "page-settings-connected") && ok;
  }
  {
    PageView page({.path = "/settings.html", .width = 560, .height = 720});
    page.answer("get_settings", true, settings_view(false));
    page.answer("get_recent_activity", true, json::array());
    // Opens every details block so the shot shows the pasted-key field and the advanced fields.
    page.eval("document.querySelectorAll('details').forEach(d => d.open = true)");
    // A key of only spaces, refused by save_api_key, puts the key status into its error state for
    // the shot.
    page.eval(element("apiKey") + ".value = '   '");
    page.eval(click("saveKey"));
    page.answer("save_api_key", false, "המפתח ריק");
    ok = shoot(page, folder, "page-settings-not-connected") && ok;
  }
  {
    PageView page({.path = "/onboarding.html", .width = 520, .height = 560});
    // The onboarding walk: the welcome screen; waiting after go is clicked; failed once
    // start_pairing is refused; then connected after a second click whose pairing and
    // complete_onboarding are both answered.
    ok = shoot(page, folder, "page-onboarding-welcome") && ok;
    page.eval(click("go"));
    ok = shoot(page, folder, "page-onboarding-waiting") && ok;
    page.answer("start_pairing", false, "פג הזמן — האישור בדפדפן לא הושלם תוך 5 דקות");
    ok = shoot(page, folder, "page-onboarding-failed") && ok;
    page.eval(click("go"));
    page.answer("start_pairing", true, "paired");
    page.answer("complete_onboarding", true, "/home/dana/Desktop/Vandrel-Inbox");
    ok = shoot(page, folder, "page-onboarding-connected") && ok;
  }
  return ok ? 0 : 1;
}
