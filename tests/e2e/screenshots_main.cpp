// Captures the program's own windows in their main states, for the user guide: the onboarding
// window before and after pairing, and the settings window opened from the tray. Run through
// scripts/screenshots, which gives it the test session's bus; the desktop has a display of its own.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "desktop_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vandrel::test::DesktopSession;
using vandrel::test::XWindow;

class Capture {
 public:
  Capture(DesktopSession& session, fs::path folder)
      : session_(session), folder_(std::move(folder)) {}

  // The one mapped window with that title and size, once it is there.
  std::optional<XWindow> window(const std::string& title, int width) {
    std::optional<XWindow> found;
    vandrel::test::wait_until([&] {
      for (const auto& window : session_.mapped(title))
        if (window.width == width) found = window;
      return found.has_value();
    });
    return found;
  }

  bool save(const XWindow& window, const std::string& name) {
    // The page draws after the window is mapped; nothing outside the web view tells when.
    std::this_thread::sleep_for(2s);
    const auto path = folder_ / name;
    auto result = vandrel::test::run_command({"/usr/bin/import", "-window", window.id, path},
                                             session_.environment_for_tools(), folder_);
    if (result.status != 0) return false;
    std::cout << "wrote " << path.string() << "\n";
    return true;
  }

 private:
  DesktopSession& session_;
  fs::path folder_;
};

int run(const fs::path& folder) {
  DesktopSession session;
  if (!session.program_has_shell()) {
    std::cerr << "screenshots: the built program has no desktop shell yet\n";
    return 1;
  }
  Capture capture(session, folder);
  session.launch();
  auto onboarding = capture.window(vandrel::test::kMainTitle, 520);
  if (!onboarding || !capture.save(*onboarding, "window-onboarding.png")) return 1;

  // Pairing through the session's browser leads to the connected view.
  session.display().press_keys(*onboarding, {"Tab", "Return"});
  if (!vandrel::test::wait_until([&] { return session.stored_key().has_value(); }, 30s)) {
    std::cerr << "screenshots: pairing did not complete\n" << session.report();
    return 1;
  }
  // The pairing brings the main window forward, over the onboarding window.
  if (!session.display().raise(*onboarding) ||
      !capture.save(*onboarding, "window-onboarding-connected.png"))
    return 1;

  if (!session.bus_->click_menu("הגדרות")) return 1;
  auto settings = capture.window(vandrel::test::kSettingsTitle, 560);
  if (!settings || !capture.save(*settings, "window-settings.png")) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vandrel-screenshots FOLDER\n";
    return 2;
  }
  fs::create_directories(argv[1]);
  try {
    return run(fs::absolute(argv[1]));
  } catch (const std::exception& error) {
    std::cerr << "screenshots: " << error.what() << "\n";
    return 1;
  }
}
