#pragma once

// A desktop of its own within the test session, in which the built program runs as a child
// process: a display of its own (Xvfb), so that no other test's window takes its keys or its
// shortcut, a fresh home with its XDG folders, an empty keyring item, the fake web service playing
// the API and the web application, a notification server and a tray host on the session bus, and
// a default browser that completes pairing. Everything it started ends with it.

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

class DesktopSession {
 public:
  // Throws when the test session lacks its display or bus, or the stand-ins cannot start.
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Every run's standard error, the service's recorded requests, the notifications, the
  // browser's addresses and the activity log.
  std::string report() const;
  // False when the built program is the placeholder that prints a line and exits.
  bool program_has_shell() const;

  // Starts the program with `args` (after its path) in `directory` (the home when empty), with
  // `extra_environment` (NAME=value entries) added to the desktop's.
  ChildProcess& launch(const std::vector<std::string>& args = {},
                       const std::filesystem::path& directory = {},
                       const std::vector<std::string>& extra_environment = {});

  // Later launches start the program at `program` instead of the built one (a copy of it in
  // another folder).
  void use_program(const std::filesystem::path& program) { program_ = program; }

  // Starts another program of the desktop (xclip); it ends with the scenario.
  ChildProcess& launch_helper(const std::vector<std::string>& args);
  // Puts the PNG file `image` on the clipboard, offered by xclip for the rest of the scenario;
  // false when xclip did not take the clipboard.
  bool offer_clipboard_image(const std::filesystem::path& image);

  // What assistive technology reads of `run`'s windows and pages, over the accessibility bus:
  // the names and text contents of its accessible objects, in tree order, runs of white space
  // made one space. Empty while the program is not (yet) on the bus.
  std::vector<std::string> accessible_texts(const ChildProcess& run) const;
  // Whether one of accessible_texts(run) is `text`.
  bool reads(const ChildProcess& run, const std::string& text) const;

  // The keyring item that holds the API key, as the user's keyring shows it.
  std::optional<std::string> stored_key() const;
  void store_key(const std::string& key) const;

  // The desktop's X display, for example ":12".
  const std::string& display_name() const { return display_name_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_home() const { return home_ / ".config"; }
  // The program's settings folder (config.json, captures).
  std::filesystem::path settings_folder() const;
  // The clipboard captures the program has saved so far.
  std::vector<std::filesystem::path> captures() const;
  std::filesystem::path activity_log() const;
  std::filesystem::path inbox() const { return home_ / "Desktop" / "Vandrel-Inbox"; }
  std::filesystem::path autostart_entry() const;

  // The program's own folders and files that another user could reach, one "path mode" each: a
  // folder of its own that is not 0700, a file of its own that is not 0600, and any of its three
  // folders (settings, local data, cache) that is missing. What WebKit keeps in the web view's
  // folders is WebKit's, kept from others by those folders, all but its cookie store.
  std::vector<std::string> reachable_by_others() const;

  nlohmann::json read_settings() const;
  void write_settings(const nlohmann::json& settings) const;
  // The events of the activity log, oldest first.
  std::vector<std::string> activity_events() const;
  std::vector<std::string> browser_addresses() const;

  // The windows titled "Vandrel" (the main and the onboarding window) or "Vandrel — הגדרות".
  std::vector<XWindow> mapped(const std::string& title) const {
    return display_->windows(title, true);
  }

  // The environment that the desktop's own programs get.
  std::vector<std::string> environment_for_tools() const { return environment(); }
  // The display, through xdotool.
  const XDisplay& display() const { return *display_; }

  FakeService service_;
  std::unique_ptr<DesktopBus> bus_;
  std::unique_ptr<XDisplay> display_;
  std::vector<std::unique_ptr<ChildProcess>> runs_;
  std::vector<std::unique_ptr<ChildProcess>> helpers_;

 private:
  std::vector<std::string> environment() const;
  std::vector<std::string> environment_for(const std::filesystem::path& home) const;
  bool probe_program() const;
  void write_browser();
  void clear_key() const;

  void start_display();

  std::filesystem::path root_;
  std::filesystem::path program_ = VANDREL_PROGRAM;
  std::filesystem::path home_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_name_;
  // The last reading of accessible_texts, for the report.
  mutable std::vector<std::string> last_texts_;
  bool has_shell_ = false;
};

inline constexpr const char* kMainTitle = "Vandrel";
inline constexpr const char* kSettingsTitle = "Vandrel — הגדרות";

}  // namespace vandrel::test
