#pragma once

// What another process holds open, read from /proc, and what a plain child of the tests inherits.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>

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
  // posix_spawn returns once the program runs, so these are what it was given.
  auto inherited = descriptors_of(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return inherited;
}

}  // namespace vandrel::test
