#include "shell/terminate_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ormalux::gtk {

namespace {

std::atomic<bool> g_seen{false};
int g_pipe[2] = {-1, -1};

// Async-signal-safe: an atomic store and one write, errno kept. A full pipe
// is fine: it is readable already.
void note_terminate(int) {
    const int saved = errno;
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
    for (int sig : {SIGTERM, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

// The program's first code: after the dynamic loader, before any library's
// initialisers (GLib's, GTK's, WebKit's, some 100 ms on a cold start) and
// main. Every program that holds the window links this file. Started by its
// launcher, the program comes with the two signals blocked (one sent while the
// loader ran is pending): with the handler in place they are unblocked, and a
// pending one is taken here as a close request.
namespace {
void catch_first(int, char**, char**) {
    catch_terminate_signals();
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
}
}  // namespace
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_catch_first)(int, char**, char**) = catch_first;

bool terminate_signal_seen() { return g_seen.load(); }

int terminate_signal_fd() { return g_pipe[0]; }

void take_terminate_bytes() {
    char buf[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace ormalux::gtk
