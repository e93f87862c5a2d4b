#pragma once

// A program started by a test as the user's desktop would start it: a clean environment of the
// test's choosing, no descriptor of the test's own beyond the standard streams, the usual umask
// 022 whatever the test runner's, its standard output and error kept in files for the report of a
// failed scenario.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::test {

class ChildProcess {
 public:
  // Starts `args` (the program's path first) in `directory` with exactly `environment` (NAME=value
  // entries). Its output goes to `output_stem`.out and `output_stem`.err. Throws when it cannot
  // be started. It is killed when the test process ends, however that ends.
  ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const std::filesystem::path& directory, const std::filesystem::path& output_stem,
               const std::filesystem::path& input = "/dev/null");
  // Kills a child that still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the child has ended within `bound`; 128 + the signal number when a
  // signal ended it; none while it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds bound);
  bool running();
  void send_signal(int signal);
  void kill();

  std::string standard_output() const;
  std::string standard_error() const;

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Runs a short command to its end (at most 30 s) and gives its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
// `input` is its standard input.
CommandResult run_command(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::filesystem::path& scratch,
                          const std::filesystem::path& input = "/dev/null");

}  // namespace vandrel::test
