/*
 * Starts one program in a fork with its own process group, exactly the given environment and
 * working folder, standard input from a file, and standard output and error appended to two files.
 * reap is the single place that collects the child's status. wait_for_exit, running, send_signal
 * and kill all go through it, and once the status is cached none of them call waitpid or signal
 * the child again. The destructor kills and reaps a child that still runs. run_command wraps one
 * ChildProcess for a short command and deletes its two files afterwards.
 */
#include "child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vandrel::test {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pointers point into the strings' own buffers, so `texts` must outlive the list; the trailing
// null ends the array as execve expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& directory,
                           const std::filesystem::path& output_stem,
                           const std::filesystem::path& input)
    : out_path_(output_stem.string() + ".out"), err_path_(output_stem.string() + ".err") {
  // Everything the child needs is made before the fork: only async-signal-safe calls after it.
  std::vector<std::string> arg_texts = args;
  std::vector<std::string> env_texts = environment;
  auto argv = pointers(arg_texts);
  auto envp = pointers(env_texts);
  const std::string dir = directory.string();
  // O_CLOEXEC keeps these descriptors out of anything else this process starts; in the child, dup2
  // makes copies on 0, 1 and 2 that lack the flag.
  const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::runtime_error("cannot open the child's output");
  const pid_t parent = ::getpid();
  // The child leads a new process group so that kill can reach its descendants; if the parent was
  // already gone before the death signal was set, it exits instead.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test that dies without its destructors must not leave the program holding the session's
    // names and key grab for the scenarios after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    // Setup failures exit 126 and a failed execve 127, telling them apart from the program's own
    // codes; after the dups, every descriptor from 3 up is closed.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::umask(022);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  ::close(in);
  if (pid_ < 0) throw std::runtime_error("cannot fork");
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t got = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  if (got != pid_) return false;
  // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every 20 ms; status_ stays empty when the bound passes first.
  while (!reap(false) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return status_;
}

bool ChildProcess::running() { return !reap(false); }

void ChildProcess::send_signal(int signal) {
  if (!reap(false)) ::kill(pid_, signal);
}

void ChildProcess::kill() {
  // Besides the group, the child itself is signalled, in case it has not yet made its own group.
  if (pid_ <= 0 || reap(false)) return;
  // The whole group: whatever the program started (a browser stand-in) goes with it.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  reap(true);
}

std::string ChildProcess::standard_output() const { return read_file(out_path_); }
std::string ChildProcess::standard_error() const { return read_file(err_path_); }

CommandResult run_command(const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::filesystem::path& scratch,
                          const std::filesystem::path& input) {
  // Atomic, so concurrent calls still get distinct stems such as command-0 and command-1.
  static std::atomic<int> counter{0};
  const auto stem = scratch / ("command-" + std::to_string(counter++));
  CommandResult result;
  {
    ChildProcess child(args, environment, scratch, stem, input);
    // A command still running after 30 s reports -1; leaving the block kills it before its files
    // are removed.
    result.status = child.wait_for_exit(std::chrono::seconds(30)).value_or(-1);
    result.output = child.standard_output();
  }
  std::filesystem::remove(stem.string() + ".out");
  std::filesystem::remove(stem.string() + ".err");
  return result;
}

}  // namespace vandrel::test
