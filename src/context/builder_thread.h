#pragma once

// The thread that builds the application context at start-up: a stack of 8 MiB (8,388,608
// bytes), and the caller waits for it to end.

#include <cstddef>
#include <functional>

namespace vandrel {

inline constexpr std::size_t kBuilderStackSize = 8 * 1024 * 1024;

// Runs `work` on a new thread with that stack and waits for it. A thread that cannot be made
// throws FatalError("unable to create thread with 8MiB stack: " + the system's message). An
// exception that leaves `work` writes one line to standard error and ends the process at once
// with exit status 101.
void run_on_builder_thread(const std::function<void()>& work);

}  // namespace vandrel
