#pragma once
// A barrier for "the other thread now waits": a test that must know a thread
// has reached a blocking wait (a full channel's send, a lock another thread
// holds) asks the kernel whether it sleeps, instead of sleeping a while
// itself and hoping.
#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace ormalux::testing {

// The kernel's id of the calling thread.
pid_t current_thread_id();

// Waits until `thread` holds a thread's id (the thread stores its own) and
// that thread sleeps in the kernel; false when `limit` passes first. Meant for
// code that has no other way to sleep before the wait the test expects.
bool wait_until_blocked(const std::atomic<pid_t>& thread, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until every thread of the process `pid` sleeps in the kernel, on
// several looks in a row (a thread handing work to another sleeps for a
// moment): the process has done all it can until something from outside
// comes. false when `limit` passes first, or the process is gone.
bool wait_until_process_asleep(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace ormalux::testing
