#pragma once

// What every benchmark needs: a private folder for its inputs, programs run and timed as whole
// processes, interleaved rounds of ours against the references, and medians.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vandrel::bench {

namespace detail {

// $BENCH_DIR when bench/run made one for the whole run (it removes it), else a folder made
// here, private to this process and removed at its exit.
class BenchFolder {
 public:
  BenchFolder() {
    if (const char* dir = std::getenv("BENCH_DIR"); dir != nullptr && *dir != '\0') {
      path_ = dir;
      std::filesystem::create_directories(path_);
      return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vandrel-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
    owned_ = true;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

}  // namespace detail

// The folder for this run's inputs, mode 0700, removed afterwards.
inline std::filesystem::path bench_dir() {
  static const detail::BenchFolder folder;
  return folder.path();
}

// Outside a test session (a private display, bus and keyring), runs this benchmark again inside
// scripts/test-session, which it then never returns from; inside one, returns at once.
inline void run_in_test_session(char** argv) {
  if (std::getenv("DISPLAY") != nullptr && std::getenv("VANDREL_TEST_SESSION") != nullptr) return;
  // build/bench/NAME: the session script is two folders up.
  const auto root =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
  const std::string session = (root / "scripts" / "test-session").string();
  execl(session.c_str(), session.c_str(), argv[0], static_cast<char*>(nullptr));
  std::perror("scripts/test-session");
  std::exit(1);
}

// The shortest of `rounds` runs of `run`, in seconds.
template <class Run>
double best_seconds(Run&& run, int rounds) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One program run to its end.
struct ProcessRun {
  bool ok = false;     // started and exited with status 0
  double seconds = 0;  // wall time from the start to the reaped exit
  std::string output;  // its standard output, when kept
};

// Runs `args` (looked up on PATH) with standard input from /dev/null and its standard output
// kept or sent to /dev/null; standard error stays ours.
inline ProcessRun run_process(const std::vector<std::string>& args, bool keep_output = false) {
  ProcessRun run;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (keep_output && ::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (keep_output)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (keep_output) {
    ::close(out[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      run.output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
  }
  if (spawned != 0) return run;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The peak resident size in KiB of one run of `args` in a process of its own, as
// /usr/bin/time -v reports it (the process starts from time's small image, not from ours);
// -1 when the run failed.
inline long peak_rss_kib(const std::vector<std::string>& args) {
  const std::filesystem::path report = bench_dir() / "time-report.txt";
  std::vector<std::string> timed = {"/usr/bin/time", "-v", "-o", report.string()};
  timed.insert(timed.end(), args.begin(), args.end());
  if (!run_process(timed).ok) return -1;
  std::ifstream in(report);
  const std::string key = "Maximum resident set size (kbytes):";
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(key); at != std::string::npos)
      return std::atol(line.c_str() + at + key.size());
  return -1;
}

// A program of ours that the benchmarks run, built beside them.
inline std::string command_path(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Medians of several contestants over interleaved rounds; the order in which they run rotates
// from round to round, so that none always meets the caches another left. Each contestant runs
// once per round and gives its time in seconds, or a negative number when it failed (the
// comparison then fails).
inline bool compare_all(int rounds, const std::vector<std::function<double()>>& contestants,
                        std::vector<double>& medians) {
  const size_t count = contestants.size();
  std::vector<std::vector<double>> times(count);
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < count; ++turn) {
      const size_t now = (static_cast<size_t>(round) + turn) % count;
      const double seconds = contestants[now]();
      if (seconds < 0) return false;
      times[now].push_back(seconds);
    }
  }
  medians.clear();
  for (auto& each : times) medians.push_back(median(std::move(each)));
  return true;
}

// Ours against one reference, as compare_all does it.
struct Comparison {
  double ours = 0;
  double reference = 0;
  double ratio() const { return ours / reference; }
};

template <class Ours, class Reference>
bool compare(int rounds, Ours&& ours, Reference&& reference, Comparison& result) {
  std::vector<double> medians;
  if (!compare_all(rounds, {std::forward<Ours>(ours), std::forward<Reference>(reference)},
                   medians)) {
    return false;
  }
  result = Comparison{medians[0], medians[1]};
  return true;
}

}  // namespace vandrel::bench
