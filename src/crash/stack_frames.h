#pragma once

// The calling thread's stack as return addresses, innermost first, taken with libunwind without
// allocating, so that a signal handler may use it too.

#include <cstdint>

namespace vandrel {

inline constexpr int kMaxFrames = 128;

// The frames of the calling thread from the caller of this function on; at most kMaxFrames.
int collect_frames(uint64_t* frames);

// The frames of the code that a signal interrupted, from the failing instruction on.
// `signal_context` is the third argument of an SA_SIGINFO handler.
int interrupted_frames(void* signal_context, uint64_t* frames);

// The unwinder's own set-up, done at once and with no shared cache, so that it then takes no
// lock and allocates nothing (for a signal handler).
void prepare_unwinding();

}  // namespace vandrel
