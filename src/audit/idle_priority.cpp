/*
 * Lowers the calling thread's CPU and I/O priority through two independent kernel calls.
 */
#include "audit/idle_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ormalux::audit {

namespace {

// The kernel's I/O priority interface (linux/ioprio.h), for this thread.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

bool set_io_priority(int value) { return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, ::gettid(), value) == 0; }

}  // namespace

bool lower_this_thread_to_idle() {
    const sched_param idle{};
    const bool cpu = pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) == 0;
    // The class sits above the 13 bits of the level: 3 << 13 is 24576, with level 0.
    const bool io = set_io_priority(kIoprioClassIdle << kIoprioClassShift);
    // Either call may fail alone.
    return cpu || io;
}

}  // namespace ormalux::audit
