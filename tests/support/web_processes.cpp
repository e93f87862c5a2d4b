/*
 * Scans /proc for the running children of `parent` whose command name is WebKitWebProces, and
 * records for each whether its memory map includes the guard module's file. Zombies and other
 * processes' children are left out, and the set is ordered by pid.
 */
#include "support/web_processes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vandrel::test {

std::set<WebProcess> web_processes_of(pid_t parent) {
  std::set<WebProcess> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit directory names are processes; entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // "pid (comm) state ppid ...", the command name cut to 15 bytes.
    const size_t end = stat.rfind(')');
    // The last ')' ends the command name even when the name holds one. A stat line left empty
    // because the process vanished has none and is skipped.
    if (end == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // end + 2 steps over ") " to reach the state letter. 'Z' is a process that has exited but is
    // not yet reaped.
    if (std::sscanf(stat.c_str() + end + 2, "%c %d", &state, &ppid) != 2 || state == 'Z' ||
        ppid != parent)
      continue;
    std::ifstream maps_file(entry.path() / "maps");
    const std::string maps((std::istreambuf_iterator<char>(maps_file)),
                           std::istreambuf_iterator<char>());
    // One mapping of the module anywhere in the maps text is enough to mark the process guarded.
    found.insert({std::stoi(name), maps.find("vandrel-guard-extension.so") != std::string::npos});
  }
  return found;
}

}  // namespace vandrel::test
