#pragma once

#include <sys/types.h>

#include <set>

namespace vandrel::test {

// A web process that a program started and that still runs.
struct WebProcess {
  pid_t pid;
  // It has the main window's guard module loaded.
  bool guarded;
  bool operator<(const WebProcess& other) const { return pid < other.pid; }
};

// The web processes whose parent is `parent`, as /proc tells them.
std::set<WebProcess> web_processes_of(pid_t parent);

}  // namespace vandrel::test
