/*
 * Ends the process at once, flushing first since _Exit need not flush buffered output.
 */
#include "runtime/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace vandrel {

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vandrel
