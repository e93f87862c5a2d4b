// Maps an activity log and prints the settings page's activity list, as the command would
// answer it: the benchmark's stand-in for get_recent_activity.

#include <cstdio>
#include <string>

#include "commands/recent_activity.h"
#include "util/file_view.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto log = vandrel::FileView::open(argv[1]);
  if (!log) return 1;
  const std::string answer = vandrel::recent_activity(log->bytes()).dump();
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return 0;
}
