// A terminate signal from the first instant is noted, never obeyed by its
// default action, and programs started from the window still end by theirs.
#include "shell/terminate_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(TerminateSignals, AreNotedAndMakeTheDescriptorReadableUntilTaken) {
    for (int sig : {SIGTERM, SIGINT}) {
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
