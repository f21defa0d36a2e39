#pragma once
// Child processes that we own: started with posix_spawn in a process group of
// their own, killed by the kernel when this program dies, and watched through
// a pidfd so that no question about them is ever asked of a bare pid (which
// another process may have taken over by then).
//
// Shutdown-side use (the safe shutdown's cascade):
//   ChildProcess& child = sidecar->child;
//   child.has_exited();           // exited, still running, or a failed check
//   child.kill();                 // forced kill of the child itself
//   child.wait_exit(2s);          // bounded wait
//   child.kill_tree();            // SIGKILL to the whole process group
//   child.tree_alive();           // anything of the group still running?
// None of these reaps the child: until the handle is destroyed its pid stays
// reserved, so the group id cannot name anyone else's processes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::platform {

struct SpawnSpec {
    std::filesystem::path program;  // absolute; no search path is consulted
    std::vector<std::string> args;  // after argv[0], which is the program
    std::filesystem::path cwd;      // empty: ours
    bool pipe_stdout = false;       // else the null device, as stdin always is
    bool pipe_stderr = false;
};

// How a reaped child ended, and the CPU time it used. (Its peak memory is
// not reported: a spawned child starts out sharing our memory, and the kernel
// counts that peak as the child's.)
struct ExitInfo {
    bool exited = false;  // ended by exit(): `code` holds its status
    int code = 0;
    int signal = 0;          // when not exited: the signal that ended it
    double cpu_seconds = 0;  // user and system time
};

class ChildProcess {
public:
    // Starts the program. The child leads a new process group, gets SIGKILL
    // when this program ends (however it ends), and inherits our environment.
    // The error is the system's text.
    static Result<ChildProcess> spawn(const SpawnSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the pipes; reaps the child if it has exited (a running child is
    // left running).
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Our ends of the pipes, -1 when not piped or already taken.
    int stdout_fd() const { return stdout_fd_.get(); }
    // Hands the pipe over to the caller, who closes it.
    int take_stdout();
    int take_stderr();

    // Whether the child has ended (it may be a zombie not yet reaped); an
    // error when the check itself fails.
    Result<bool> has_exited() const;
    // True while the child runs; a failed check reads as running.
    bool alive() const;
    // Waits up to `timeout` for the child to end; true when it has.
    bool wait_exit(std::chrono::milliseconds timeout) const;
    // SIGKILL to the child itself; success when it had already ended.
    Status<> kill();
    // SIGKILL to every process of the child's group (the child and whatever
    // it started without leaving the group); success when none is left.
    Status<> kill_tree();
    // True while any process of the child's group, other than a zombie, runs.
    bool tree_alive() const;
    // Waits for the child to end and reaps it, reporting how it ended and
    // what it used. Afterwards the pid is no longer ours, so kill_tree and
    // tree_alive refuse.
    Result<ExitInfo> reap();

private:
    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
        : pid_(pid), pidfd_(std::move(pidfd)), stdout_fd_(std::move(out)), stderr_fd_(std::move(err)) {}
    void release();

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdout_fd_;
    UniqueFd stderr_fd_;
    bool reaped_ = false;
};

// The ids of the processes whose process group is `pgid` and which are not
// zombies, read from /proc.
std::vector<pid_t> live_processes_in_group(pid_t pgid);

// Whether process `pid` holds, among its open files, a TCP socket listening on
// `port` at an address that 127.0.0.1 reaches (127.0.0.1 itself or any
// address), read from /proc/<pid>/fd and /proc/net/tcp{,6}.
bool process_listens_on_loopback(pid_t pid, uint16_t port);

// An absolute path to `name` from the PATH entries that are absolute, or none.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

}  // namespace ormalux::platform
