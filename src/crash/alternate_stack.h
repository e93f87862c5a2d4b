#pragma once

// Alternate signal stacks, so that a thread whose stack ran out can still run the crash handler.
//
// Every thread of the process gets one when it starts, whoever starts it (our tasks, GLib's and
// GTK's workers, libcurl's resolver, WebKit's threads): the program's own pthread_create comes
// before the C library's in symbol lookup, also for calls from shared libraries, and starts each
// thread on a stack of its own. The stack is given back when the thread ends.

namespace vandrel {

// Gives the calling thread an alternate signal stack for the rest of its life, unless it has one
// already (its own, or one that a sanitizer runtime set up).
void add_alternate_signal_stack();

}  // namespace vandrel
