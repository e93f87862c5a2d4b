#pragma once

// How the program ends its process: when the user quits, once an update's installer has
// started, and in a second launch that handed its arguments over. None of these waits for the
// tasks or the upload queue: an upload under way is cut off and queued paths are dropped.

namespace vandrel {

// Flushes the standard streams, then ends the process with `status` at once, from any thread.
// No destructor and no exit handler runs, so no task is waited for and nothing a task still
// uses is torn down under it.
[[noreturn]] void end_process(int status);

}  // namespace vandrel
