/*
 * Starts a program through posix_spawn with settings that close every inherited descriptor above
 * standard error, start a new session and reset signal handling, then reaps the child on a
 * detached thread. SpawnSettings owns the spawn attribute and file-action objects and releases
 * them however start_detached returns.
 */
#include "util/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/os_error.h"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace vandrel {

namespace {

// The spawn's settings, released whatever way the start ends.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Every descriptor above standard error closed, a new session, every signal at its default
  // and none blocked.
  int prepare() {
    // Each setter returns an error number rather than setting errno, and prepare hands the first
    // nonzero one back to be turned into os_error.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1))
      return error;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int error = posix_spawnattr_setsigmask(&attributes, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes, &all)) return error;
    // The mask and the default handlers set above take effect only with these flags.
    return posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
};

}  // namespace

Result<pid_t> start_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // posix_spawn takes non-const char pointers, so the copies give writable buffers that outlive
  // the spawn and leave the caller's vector untouched.
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSettings settings;
  if (int error = settings.prepare()) return os_error(error);
  pid_t pid = -1;
  if (int error = posix_spawn(&pid, name.c_str(), &settings.actions, &settings.attributes,
                              argv.data(), environ)) {
    return os_error(error);
  }
  // The thread blocks in waitpid until the child ends, retrying on EINTR, and is detached so that
  // no caller has to join it.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace vandrel
