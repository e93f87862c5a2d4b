#pragma once

#include <cstddef>

namespace vandrel::test {

// The threads of this process once the count has settled: a thread whose join has returned can
// still stand in /proc/self/task for a moment.
size_t settled_thread_count();

}  // namespace vandrel::test
