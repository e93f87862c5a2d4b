#include "desktop_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_service/web_application.h"
#include "support/file_modes.h"

namespace vandrel::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretTool = "/usr/bin/secret-tool";
// Name and value pairs that identify the program's key in the keyring; every secret-tool call here
// passes them.
const std::vector<std::string> kKeyAttributes = {"xdg:schema", "io.vandrel.desktop.Credential",
                                                 "service",    "io.vandrel.desktop",
                                                 "user",       "api_key"};

// A missing file reads as an empty string, so a log not yet written gives no lines.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent folders are created first, so settings and desktop entries can go into a fresh home.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An unset variable reads as empty.
std::string session_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// done is checked before the deadline, so even a zero bound checks it once; it then polls every 50
// ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DesktopSession::DesktopSession() {
  if (session_variable("DBUS_SESSION_BUS_ADDRESS").empty())
    throw std::runtime_error("no test session: run the tests through scripts/test");
  // mkdtemp replaces the X's in place and creates the folder with mode 0700.
  char pattern[] = "/tmp/vandrel-e2e.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  root_ = pattern;
  home_ = root_ / "home";
  for (const char* sub : {".config", ".local/share", ".cache", "Documents"})
    fs::create_directories(home_ / sub);
  write_browser();
  start_display();
  // XDisplay gets environment(), whose DISPLAY needs the display_name_ that start_display has just
  // set.
  display_ = std::make_unique<XDisplay>(environment(), root_);
  // The keyring is the session's: each desktop starts without the program's item.
  clear_key();
  has_shell_ = probe_program();
  serve_web_application(service_);
  // The service is serving before its base_url goes into the settings that the program reads.
  write_settings({{"api_base", service_.base_url()}});
  bus_ = std::make_unique<DesktopBus>();
}

DesktopSession::~DesktopSession() {
  // Programs are killed first, before anything they use goes: the bus, the display and Xvfb, then
  // the keyring item and the files.
  for (auto& run : runs_) run->kill();
  helpers_.clear();
  runs_.clear();
  bus_.reset();
  display_.reset();
  xvfb_.reset();
  clear_key();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void DesktopSession::start_display() {
  // Xvfb picks a free display number and writes it to its standard output.
  xvfb_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                               "-nolisten", "tcp", "-noreset"},
      std::vector<std::string>{"PATH=/usr/bin:/bin"}, root_, root_ / "xvfb");
  // -displayfd writes the chosen number and a newline into xvfb.out, so a full line there means
  // the server is ready; "99\n" becomes ":99".
  if (!wait_until([&] { return xvfb_->standard_output().find('\n') != std::string::npos; },
                  std::chrono::seconds(10)))
    throw std::runtime_error("the desktop's Xvfb did not start: " + xvfb_->standard_error());
  const std::string number = xvfb_->standard_output();
  display_name_ = ":" + number.substr(0, number.find('\n'));
}

void DesktopSession::clear_key() const {
  std::vector<std::string> clear = {kSecretTool, "clear"};
  clear.insert(clear.end(), kKeyAttributes.begin(), kKeyAttributes.end());
  // The exit status is not checked.
  run_command(clear, environment(), root_);
}

std::string DesktopSession::report() const {
  std::ostringstream out;
  for (size_t i = 0; i < runs_.size(); ++i)
    out << "run " << i << " standard error:\n" << runs_[i]->standard_error() << "\n";
  out << "requests to the service:\n";
  for (const auto& request : service_.requests())
    out << "  " << request.method << " " << request.target << " (" << request.body_size
        << " body bytes)\n";
  for (const auto& notification : bus_->notifications())
    out << "notification: " << notification.summary << " | " << notification.body << "\n";
  for (const auto& address : browser_addresses()) out << "browser: " << address << "\n";
  out << "activity log:\n" << read_text(activity_log());
  if (!last_texts_.empty()) {
    out << "last accessible texts:\n";
    for (const auto& text : last_texts_) out << "  " << text << "\n";
  }
  return out.str();
}

bool DesktopSession::program_has_shell() const { return has_shell_; }

// The program as the build made it before its desktop shell existed only printed one line. The
// probe runs in a home of its own, before this desktop's bus stand-ins exist, so a real program
// leaves no trace in the scenario.
bool DesktopSession::probe_program() const {
  // The static lambda runs once per test process, in the first session's root; later sessions
  // reuse its answer.
  static const bool has_shell = [&] {
    const auto probe_home = root_ / "probe";
    fs::create_directories(probe_home);
    auto environment = environment_for(probe_home);
    ChildProcess probe({VANDREL_PROGRAM}, environment, probe_home, root_ / "probe-run");
    auto status = probe.wait_for_exit(std::chrono::seconds(3));
    // Only a run that exits 0 within 3 s and prints ": settings in " counts as the old program; a
    // probe still running at the deadline counts as a shell, and its destructor kills it.
    return !(status == 0 && probe.standard_output().find(": settings in ") != std::string::npos);
  }();
  return has_shell;
}

std::vector<std::string> DesktopSession::environment() const { return environment_for(home_); }

// Exactly these variables reach the program; nothing else from the test runner's environment
// passes through.
std::vector<std::string> DesktopSession::environment_for(const fs::path& home) const {
  return {
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_DATA_DIRS=/usr/local/share:/usr/share",
      "XDG_RUNTIME_DIR=" + session_variable("XDG_RUNTIME_DIR"),
      "DBUS_SESSION_BUS_ADDRESS=" + session_variable("DBUS_SESSION_BUS_ADDRESS"),
      "DISPLAY=" + display_name_,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      "GDK_BACKEND=x11",
      // The session bus starts the accessibility bus when it is first asked for; no desktop
      // settings daemon runs in the test session.
      "GSETTINGS_BACKEND=memory",
      // Nothing leaves the machine: the update check's remote address meets a closed port. The
      // service and the other site (on the session's other computer) are reached directly, by
      // the program and by the main window's connections, which its connection guard makes
      // through the system's proxy where one is set.
      "http_proxy=http://127.0.0.1:9",
      "https_proxy=http://127.0.0.1:9",
      "no_proxy=127.0.0.1," + foreign_site().address + ",localhost",
  };
}

void DesktopSession::write_browser() {
  const auto data = home_ / ".local/share";
  // Points http and https at a desktop entry that runs fake_browser.sh with the address, so links
  // the program opens reach the scenario's browser.
  write_text(data / "applications" / "vandrel-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/bin/sh " +
                 std::string(VANDREL_E2E_DIR) +
                 "/fake_browser.sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_text(config_home() / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=vandrel-test-browser.desktop\n"
             "x-scheme-handler/https=vandrel-test-browser.desktop\n");
}

ChildProcess& DesktopSession::launch(const std::vector<std::string>& args,
                                     const fs::path& directory,
                                     const std::vector<std::string>& extra_environment) {
  // The program's path comes first, as execve's argv[0], and args follow.
  std::vector<std::string> argv = {program_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto variables = environment();
  variables.insert(variables.end(), extra_environment.begin(), extra_environment.end());
  // Extra variables follow the defaults, and an empty directory means the home. The stems number
  // the runs, run-0, run-1 and so on, in the order report lists them. The vector holds
  // unique_ptrs, so the returned reference stays valid as more runs are added.
  runs_.push_back(std::make_unique<ChildProcess>(argv, variables,
                                                 directory.empty() ? home_ : directory,
                                                 root_ / ("run-" + std::to_string(runs_.size()))));
  return *runs_.back();
}

ChildProcess& DesktopSession::launch_helper(const std::vector<std::string>& args) {
  helpers_.push_back(std::make_unique<ChildProcess>(
      args, environment(), home_, root_ / ("helper-" + std::to_string(helpers_.size()))));
  return *helpers_.back();
}

bool DesktopSession::offer_clipboard_image(const fs::path& image) {
  // With -quiet, xclip stays in the foreground and serves the clipboard, so it is kept as a helper
  // until the session ends.
  launch_helper({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                 image.string()});
  // The image counts as offered once the clipboard lists image/png among its targets.
  return wait_until([&] {
    const auto targets = run_command(
        {"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, environment(), root_);
    return targets.output.find("image/png") != std::string::npos;
  });
}

std::vector<std::string> DesktopSession::accessible_texts(const ChildProcess& run) const {
  // Each reading starts the reader program afresh.
  const auto read =
      run_command({VANDREL_ACCESSIBLE_TEXTS, std::to_string(run.pid())}, environment(), root_);
  std::vector<std::string> texts;
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) texts.push_back(line);
  // Kept for report, so a failed scenario shows the last reading.
  last_texts_ = texts;
  return texts;
}

bool DesktopSession::reads(const ChildProcess& run, const std::string& text) const {
  const auto texts = accessible_texts(run);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::optional<std::string> DesktopSession::stored_key() const {
  std::vector<std::string> lookup = {kSecretTool, "lookup"};
  // Skips the first pair (the schema) and looks the key up by service and user alone.
  lookup.insert(lookup.end(), kKeyAttributes.begin() + 2, kKeyAttributes.end());
  auto found = run_command(lookup, environment(), root_);
  // A failed lookup or an empty output gives none; otherwise the output is returned as printed.
  if (found.status != 0 || found.output.empty()) return std::nullopt;
  return found.output;
}

void DesktopSession::store_key(const std::string& key) const {
  // The key reaches secret-tool through standard input from a file, not on the command line; the
  // file is removed before any throw.
  const auto input = root_ / "secret";
  write_text(input, key);
  std::vector<std::string> store = {kSecretTool, "store", "--label=api_key.io.vandrel.desktop"};
  store.insert(store.end(), kKeyAttributes.begin(), kKeyAttributes.end());
  const int status = run_command(store, environment(), root_, input).status;
  fs::remove(input);
  if (status != 0) throw std::runtime_error("secret-tool could not store the key");
}

fs::path DesktopSession::settings_folder() const { return config_home() / "io.vandrel.desktop"; }

std::vector<fs::path> DesktopSession::captures() const {
  std::vector<fs::path> files;
  std::error_code ignored;
  // With the error_code overload, a missing captures folder gives an empty list instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(settings_folder() / "captures", ignored))
    if (entry.path().filename().string().starts_with("capture-")) files.push_back(entry.path());
  return files;
}

fs::path DesktopSession::activity_log() const {
  return home_ / ".local/share/io.vandrel.desktop/logs/uploads.log";
}

fs::path DesktopSession::autostart_entry() const {
  return config_home() / "autostart" / "io.vandrel.desktop.desktop";
}

std::vector<std::string> DesktopSession::reachable_by_others() const {
  // The program's data and cache folders, checked together with the settings folder below.
  const fs::path local = home_ / ".local/share/io.vandrel.desktop";
  const fs::path cache = home_ / ".cache/io.vandrel.desktop";
  const fs::path web_data = local / "webview";
  const auto inside = [](const fs::path& path, const fs::path& folder) {
    return path.string().starts_with(folder.string() + "/");
  };
  // Files the web view writes under cache or webview keep their own modes and are skipped, but
  // cookie files directly in webview are still checked.
  const auto webkits = [&](const fs::path& path) {
    if (inside(path, cache)) return true;
    const bool cookie_store =
        path.parent_path() == web_data && path.filename().string().starts_with("cookies.sqlite");
    return inside(path, web_data) && !cookie_store;
  };
  std::vector<std::string> reachable;
  for (const auto& root : {settings_folder(), local, cache}) {
    // A missing root is itself a line in the result.
    if (!fs::is_directory(root)) reachable.push_back(root.string() + " missing");
    for (const auto& [relative, mode] : modes_under(root)) {
      const fs::path path = relative == "." ? root : root / relative;
      // Folders must be 0700 and files 0600. Anything else is listed with its mode in octal, e.g.
      // ".../state.json 644".
      if (webkits(path) || mode == (fs::is_directory(path) ? 0700 : 0600)) continue;
      std::ostringstream line;
      line << path.string() << " " << std::oct << mode;
      reachable.push_back(line.str());
    }
  }
  return reachable;
}

nlohmann::json DesktopSession::read_settings() const {
  // Parsing without exceptions turns a missing or malformed file into a discarded value instead of
  // throwing.
  return nlohmann::json::parse(read_text(settings_folder() / "config.json"), nullptr, false);
}

void DesktopSession::write_settings(const nlohmann::json& settings) const {
  write_text(settings_folder() / "config.json", settings.dump());
}

std::vector<std::string> DesktopSession::activity_events() const {
  std::vector<std::string> events;
  std::istringstream lines(read_text(activity_log()));
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    // Lines that are not JSON objects with a string "event" are skipped.
    if (entry.is_object() && entry.contains("event") && entry["event"].is_string())
      events.push_back(entry["event"]);
  }
  return events;
}

std::vector<std::string> DesktopSession::browser_addresses() const {
  std::vector<std::string> addresses;
  std::istringstream lines(read_text(home_ / "browser.log"));
  for (std::string line; std::getline(lines, line);) addresses.push_back(line);
  return addresses;
}

}  // namespace vandrel::test
