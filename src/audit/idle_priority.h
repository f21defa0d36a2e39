#pragma once
// The idle CPU and I/O priority for one thread: what the start-up's check of
// today's chain reads the day at, so that the window's start (and WebKit's,
// on the same cores) goes first. A thread of an unprivileged process cannot
// take its usual priority back once it has given it up, so whatever must not
// wait at the idle one (a seal queued behind) is done on another thread.
namespace ormalux::audit {

// Lowers the calling thread to the idle priorities for the rest of its life
// (only this thread, not the process); false when neither could be set.
bool lower_this_thread_to_idle();

}  // namespace ormalux::audit
