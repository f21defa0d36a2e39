// A terminate signal from the window's first instant is noted, never obeyed
// by its default action, and programs started from the window still end by
// theirs.
#include "shell/terminate_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/own_process.h"

namespace {

// Runs `body` in a child of its own (the handler stays out of the test
// process); its exit status, or 128 + the signal that ended it.
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

// Only the window programs take the signals from their first instant: a
// test program (this one) or a tool that links the shell keeps their default
// actions, so Ctrl+C stops it. Looked at in a process of its own, before any
// test here installs the handler.
TEST(TerminateSignals, AProgramThatLinksTheShellKeepsTheirDefaultActions) {
    ormalux::testing::in_own_process([] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now {};
            ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << sig;
        }
    });
}

TEST(TerminateSignals, AreNotedAndMakeTheDescriptorReadableUntilTaken) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const int status = in_child([sig] {
            ormalux::gtk::catch_terminate_signals();
            if (ormalux::gtk::terminate_signal_seen() || readable(ormalux::gtk::terminate_signal_fd())) return 1;
            ::raise(sig);
            ::raise(sig);
            if (!ormalux::gtk::terminate_signal_seen() || !readable(ormalux::gtk::terminate_signal_fd())) return 2;
            ormalux::gtk::take_terminate_bytes();
            return readable(ormalux::gtk::terminate_signal_fd()) ? 3 : 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(TerminateSignals, AProgramStartedAfterwardsEndsByTheSignalsDefaultAction) {
    const int status = in_child([] {
        ormalux::gtk::catch_terminate_signals();
        ::execl("/bin/sh", "sh", "-c", "kill -TERM $$; exit 3", static_cast<char*>(nullptr));
        return 4;
    });
    EXPECT_EQ(status, 128 + SIGTERM);
}

// A signal that another thread takes while one thread execs the next process
// stays pending across the exec, for the next process to take.
TEST(TerminateSignals, ASignalDuringTheExecOfTheNextProcessIsPassedOnToIt) {
    const int status = in_child([] {
        ormalux::gtk::catch_terminate_signals();
        std::thread other([] {
            for (;;) ::pause();
        });
        other.detach();
        (void)ormalux::gtk::hold_terminate_signals_for_exec();
        ::kill(::getpid(), SIGHUP);
        sigset_t pending;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until;) {
            sigpending(&pending);
            if (sigismember(&pending, SIGHUP)) break;
            std::this_thread::yield();
        }
        // The next program finds it pending (SIGHUP is the mask's lowest bit).
        ::execlp("grep", "grep", "-qE", "^(SigPnd|ShdPnd):[[:space:]]+[0-9a-f]*[13579bdf]$", "/proc/self/status",
                 static_cast<char*>(nullptr));
        return 4;
    });
    EXPECT_EQ(status, 0);
}
