#include "shell/terminate_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ormalux::gtk {

namespace {

std::atomic<bool> g_seen{false};
int g_pipe[2] = {-1, -1};
// The thread that is about to exec the next process, once it holds the
// signals back (0 before).
std::atomic<pid_t> g_exec_thread{0};

constexpr int kTerminateSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t terminate_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminateSignals) sigaddset(&set, sig);
    return set;
}

// Async-signal-safe: an atomic store and one write, errno kept. A full pipe
// is fine: it is readable already. While a thread execs the next process, a
// signal taken by any other thread is sent on to that one, where it stays
// pending across the exec for the next process to take.
void note_terminate(int sig) {
    const int saved = errno;
    if (const pid_t exec_thread = g_exec_thread.load(); exec_thread != 0) {
        (void)::syscall(SYS_tgkill, ::getpid(), exec_thread, sig);
        errno = saved;
        return;
    }
    g_seen.store(true);
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catch_terminate_signals() {
    if (g_pipe[0] >= 0) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = note_terminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kTerminateSignals) ::sigaction(sig, &sa, nullptr);
}

sigset_t hold_terminate_signals_for_exec() {
    const sigset_t terminate = terminate_set();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &terminate, &before);
    g_exec_thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    // One noted before and not yet taken goes to the next process as well.
    char byte = 0;
    if (g_pipe[0] >= 0 && ::read(g_pipe[0], &byte, 1) == 1) (void)::raise(SIGTERM);
    return before;
}

void release_terminate_signals(const sigset_t& before) {
    g_exec_thread.store(0);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void catch_terminate_signals_at_start() {
    catch_terminate_signals();
    const sigset_t terminate = terminate_set();
    ::sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
}

bool terminate_signal_seen() { return g_seen.load(); }

int terminate_signal_fd() { return g_pipe[0]; }

void take_terminate_bytes() {
    char buf[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace ormalux::gtk
