/*
 * Walks the stack with libunwind into a caller-supplied array, either from the current point or
 * from a signal's saved context. prepare_unwinding runs a first walk so that later walks find the
 * set-up already done.
 */
#include "crash/stack_frames.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace vandrel {

namespace {

int frames_from(unw_cursor_t& cursor, uint64_t* frames) {
  int count = 0;
  do {
    unw_word_t ip = 0;
    // A failing register read or a zero address ends the walk.
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    frames[count++] = ip;
  } while (count < kMaxFrames && unw_step(&cursor) > 0);
  return count;
}

}  // namespace

__attribute__((noinline)) int collect_frames(uint64_t* frames) {
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0 ||
      unw_step(&cursor) <= 0)
    return 0;
  return frames_from(cursor, frames);
}

int interrupted_frames(void* signal_context, uint64_t* frames) {
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(signal_context),
                      UNW_INIT_SIGNAL_FRAME) != 0)
    return 0;
  return frames_from(cursor, frames);
}

void prepare_unwinding() {
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  uint64_t warm_up[kMaxFrames];
  (void)collect_frames(warm_up);
}

}  // namespace vandrel
