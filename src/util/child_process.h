#pragma once

// Starting another program (the update's installer and the like) so that it takes nothing of
// ours along: it gets standard input, output and error and no other descriptor, runs in a
// session of its own and outlives us.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace vandrel {

// Starts `program` (a path; no search of PATH) with `arguments` after its name, in the
// environment of this process, with default signal handling and no blocked signal. Gives the
// child's process id once it runs; its end is collected in the background, so it never lingers
// as a zombie. Fails with the system's reason when it cannot be started.
Result<pid_t> start_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments);

}  // namespace vandrel
