#pragma once

// What another process holds open, read from /proc, and what a plain child of the tests inherits.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace vandrel::test {

// Descriptor number → what it refers to ("socket:[123]", a file's path, "pipe:[45]").
inline std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> open;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) open[std::stoi(entry.path().filename().string())] = target.string();
  }
  return open;
}

// Waits, at most 5 s, until `pid` sleeps: a program that has just been started still opens and
// closes files of its own (its loader's libraries, its locale) until it gets to its work. What it
// holds open then is what it was given.
inline void wait_until_asleep(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return;
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.compare(close + 2, 1, "S") == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Starts /bin/sleep with posix_spawn and nothing else said, as any library of the process might,
// and gives the descriptors it inherited. The child runs in the C locale, so that it opens no
// locale files of its own while it is looked at.
inline std::map<int, std::string> descriptors_a_child_inherits() {
  char name[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {name, seconds, nullptr};
  char locale[] = "LC_ALL=C";
  char* env[] = {locale, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, env) != 0) return {};
  wait_until_asleep(pid);
  auto inherited = descriptors_of(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return inherited;
}

}  // namespace vandrel::test
