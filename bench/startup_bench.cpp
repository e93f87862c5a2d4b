// Start-up and memory of the program against a minimal WebKitGTK program that opens one window
// on the same local page (bench/webview_command.cpp), in interleaved rounds:
//  - the time from exec to the window being mapped (ours: the onboarding window of a first
//    start), and for ours to the tray item being registered with the tray host;
//  - the proportional memory (PSS) of the program and its WebKit helper processes after 10 s
//    idle, the main window hidden.
// Goals: each at most 1.3 times the reference's. Needs a desktop session: without one it runs
// itself inside scripts/test-session (a private display, bus and keyring). Ours reaches only
// loopback: its main window shows the fake service's web application.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fake_service/fake_service.h"
#include "fake_service/web_application.h"
#include "shell/status_notifier_watcher.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vandrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 7;
constexpr auto kIdle = 10s;
constexpr auto kBound = 60s;

struct Run {
  double mapped_seconds = -1;
  double tray_seconds = -1;
  long pss_kib = -1;
  // Why the run gave no figures, when it did not.
  std::string failure;
};

// Every process below `root`, itself included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(1 << 20, '\n');
  }
  return 0;
}

bool is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Ends every process of the run and waits until they are gone, so that the teardown of one run
// does not slow down the start of the next.
void end_run(pid_t pid) {
  const auto members = process_tree(pid);
  for (const pid_t member : members) kill(member, SIGKILL);
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const auto deadline = Clock::now() + 10s;
  for (const pid_t member : members)
    while (!is_gone(member) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

// The windows that the programs open and close at once (GTK's small helper windows) may be gone
// before their name is asked for: an error of ours about them is no failure of the run.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool is_window_titled(Display* display, Window window, const char* title) {
  char* name = nullptr;
  const bool match =
      XFetchName(display, window, &name) != 0 && name != nullptr && std::string(name) == title;
  if (name != nullptr) XFree(name);
  return match;
}

// Starts `program` with a home of its own and measures one run; the program is ended after.
// Ours gets settings that send its main window and requests to `api_base`.
Run measure(Display* display, const std::string& program, bool ours, const std::string& api_base) {
  Run run;
  const fs::path home =
      bench_dir() / ("home-" + std::to_string(Clock::now().time_since_epoch().count()));
  for (const char* sub : {".config", ".local/share", ".cache", "run"})
    fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  if (ours) {
    fs::create_directories(home / ".config/io.vandrel.desktop");
    std::ofstream(home / ".config/io.vandrel.desktop/config.json")
        << "{\"api_base\": \"" << api_base << "\"}\n";
  }

  // Only what this run's program does counts.
  XSync(display, True);
  std::optional<test::StatusNotifierWatcher> watcher;
  if (ours) watcher.emplace();

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    // Only loopback: the update check's remote address meets a closed port.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto seconds_since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  int status = 0;
  bool ended = false;
  while (!ended && Clock::now() - start < kBound &&
         (run.mapped_seconds < 0 || (ours && run.tray_seconds < 0))) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect && run.mapped_seconds < 0 &&
          is_window_titled(display, event.xmap.window, "Vandrel"))
        run.mapped_seconds = seconds_since_start();
    }
    g_main_context_iteration(nullptr, FALSE);
    if (watcher && run.tray_seconds < 0 && watcher->has_item())
      run.tray_seconds = seconds_since_start();
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(1ms);
  }
  if (ended) {
    run.failure = WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                    : "it was ended by signal " + std::to_string(WTERMSIG(status));
  } else if (run.mapped_seconds < 0) {
    run.failure = "its window was not mapped within the bound";
  } else if (ours && run.tray_seconds < 0) {
    run.failure = "its tray item was not registered within the bound";
  }
  if (run.failure.empty()) {
    const auto idle_until = Clock::now() + kIdle;
    while (Clock::now() < idle_until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    run.pss_kib = 0;
    for (const pid_t member : process_tree(pid)) run.pss_kib += pss_kib(member);
  }
  if (ended)
    kill(-pid, SIGKILL);  // what it left of its group
  else
    end_run(pid);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return run;
}

}  // namespace
}  // namespace vandrel::bench

int main(int, char** argv) {
  using namespace vandrel::bench;
  run_in_test_session(argv);
  const std::string ours = command_path("../vandrel-desktop");
  const std::string reference = command_path("webview_command");
  XSetErrorHandler(&ignore_x_error);
  // Held for the whole benchmark: the display server resets when its last client leaves, and a
  // program started during that reset waits for it or cannot connect at all.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup: cannot open the display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  vandrel::test::FakeService service;
  vandrel::test::serve_web_application(service);
  std::vector<double> ours_mapped, reference_mapped, ours_tray, ours_pss, reference_pss;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_now = (turn == 0) == (round % 2 == 0);
      const Run run = measure(display, ours_now ? ours : reference, ours_now, service.base_url());
      if (!run.failure.empty()) {
        std::fprintf(stderr, "startup: a run of %s failed: %s\n",
                     ours_now ? "ours" : "the reference", run.failure.c_str());
        return 1;
      }
      (ours_now ? ours_mapped : reference_mapped).push_back(run.mapped_seconds);
      (ours_now ? ours_pss : reference_pss).push_back(static_cast<double>(run.pss_kib));
      if (ours_now) ours_tray.push_back(run.tray_seconds);
    }
  }
  const double mapped = median(ours_mapped) / median(reference_mapped);
  const double pss = median(ours_pss) / median(reference_pss);
  const auto verdict = [](double ratio) { return ratio <= 1.3 ? "met" : "MISSED"; };
  std::printf(
      "window mapped: ours %.3f s, minimal WebKitGTK program %.3f s, ratio to it %.2f (goal <= "
      "1.3) %s\n",
      median(ours_mapped), median(reference_mapped), mapped, verdict(mapped));
  std::printf("tray item registered: ours %.3f s\n", median(ours_tray));
  std::printf(
      "PSS after %lld s idle: ours %.0f KiB, minimal WebKitGTK program %.0f KiB, ratio to it "
      "%.2f (goal <= 1.3) %s\n",
      static_cast<long long>(kIdle.count()), median(ours_pss), median(reference_pss), pss,
      verdict(pss));
  std::printf("medians of %d interleaved rounds\n", kRounds);
  XCloseDisplay(display);
  return mapped <= 1.3 && pss <= 1.3 ? 0 : 1;
}
