#pragma once

// One end-to-end scenario: the built program started as a child process in a desktop of its own
// within the test session. Each scenario gets a fresh home with its XDG folders, an empty keyring
// item, the fake web service playing the API and the web application, a notification server and
// a tray host on the session bus, and a default browser that completes pairing.
//
// A failed scenario prints every run's standard error, the service's recorded requests, the
// notifications, the browser's addresses and the activity log.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop_bus.h"
#include "fake_service/fake_service.h"
#include "x_display.h"

namespace vandrel::test {

// Polls `done` until it holds; false when `bound` passed first.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));

class DesktopScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program with `args` (after its path) in `directory` (the home when empty).
  ChildProcess& launch(const std::vector<std::string>& args = {},
                       const std::filesystem::path& directory = {});

  // Starts another program of the desktop (xclip); it ends with the scenario.
  ChildProcess& launch_helper(const std::vector<std::string>& args);
  // The targets that the clipboard's owner offers, one a line.
  std::string clipboard_targets() const;

  // The keyring item that holds the API key, as the user's keyring shows it.
  std::optional<std::string> stored_key() const;
  void store_key(const std::string& key) const;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_home() const { return home_ / ".config"; }
  // The program's settings folder (config.json, captures).
  std::filesystem::path settings_folder() const;
  std::filesystem::path activity_log() const;
  std::filesystem::path inbox() const { return home_ / "Desktop" / "Vandrel-Inbox"; }
  std::filesystem::path autostart_entry() const;

  nlohmann::json read_settings() const;
  void write_settings(const nlohmann::json& settings) const;
  // The events of the activity log, oldest first.
  std::vector<std::string> activity_events() const;
  std::vector<std::string> browser_addresses() const;

  // The windows titled "Vandrel" (the main and the onboarding window) or "Vandrel — הגדרות".
  std::vector<XWindow> mapped(const std::string& title) const {
    return display_->windows(title, true);
  }

  FakeService service_;
  std::unique_ptr<DesktopBus> bus_;
  std::unique_ptr<XDisplay> display_;
  std::vector<std::unique_ptr<ChildProcess>> runs_;
  std::vector<std::unique_ptr<ChildProcess>> helpers_;

 private:
  std::vector<std::string> environment() const;
  void write_browser();

  std::filesystem::path root_;
  std::filesystem::path home_;
};

inline constexpr const char* kMainTitle = "Vandrel";
inline constexpr const char* kSettingsTitle = "Vandrel — הגדרות";

}  // namespace vandrel::test
