/*
 * Starts programs through posix_spawnp and watches them by polling. spawn_child merges the
 * environment, connects the requested pipes and hands the parent's ends to the caller, who has to
 * close them; wait_exit then reaps the child. XvfbDisplay builds on both: it learns its display
 * number from a pipe of its own and stops the server when destroyed.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace ormalux::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Child spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
                  bool capture, bool feed) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    // These pointers lead into the strings of `argv` and `env`, so neither list may change before
    // the spawn.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);

    int outfd[2] = {-1, -1}, infd[2] = {-1, -1};
    if (capture && pipe2(outfd, O_CLOEXEC) != 0) return {};
    if (feed && pipe2(infd, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture) {
        // dup2 clears close-on-exec on the new descriptor, so 1 and 2 stay open in the child while
        // the original pipe ends close at its exec.
        posix_spawn_file_actions_adddup2(&fa, outfd[1], 1);
        posix_spawn_file_actions_adddup2(&fa, outfd[1], 2);
    }
    if (feed) posix_spawn_file_actions_adddup2(&fa, infd[0], 0);
    Child c;
    if (posix_spawnp(&c.pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
        // While the parent held this write end, a reader of `out` would never see end of file.
        close(outfd[1]);
        c.out = outfd[0];
    }
    if (feed) {
        close(infd[0]);
        c.in = infd[1];
    }
    return c;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short and leaves no zombie behind.
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

XvfbDisplay::XvfbDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                                     "-nolisten", "tcp"};
    // The write end must stay open in Xvfb: spawn without CLOEXEC on it.
    server_ = spawn_child(argv, {}, false);
    // With the parent's copy closed, a server that dies early gives end of file and ends the loop
    // before the 15 seconds are over.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 200) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    // Only a number ended by a newline counts, since a read may bring part of it: "99\n" becomes
    // ":99".
    if (size_t end = number.find('\n'); end != std::string::npos) name_ = std::string(":").append(number, 0, end);
}

XvfbDisplay::~XvfbDisplay() {
    if (server_.pid > 0) {
        kill(server_.pid, SIGTERM);
        wait_exit(server_.pid, 5s);
    }
}

}  // namespace ormalux::testing
