#pragma once

// Where a C++ exception was thrown. By the time a catch reports an exception as a fatal error,
// the thrower's frames are gone; so each throw keeps its stack trace on its thread, for the
// handler of that same exception to report.

#include <cstdint>
#include <vector>

namespace vandrel {

// From now on every throw of the process keeps its trace (the crash handlers turn this on).
void keep_throw_traces();

// Inside a catch: the frames of the exception being handled, innermost first, as they were at
// its throw. Empty outside a handler, before keep_throw_traces, and when the throw was not seen
// on this thread (an exception carried over from another thread and rethrown here).
std::vector<uint64_t> handled_exception_frames();

}  // namespace vandrel
