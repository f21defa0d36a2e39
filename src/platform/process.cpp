/*
 * Starts child programs, watches and ends them, and looks up processes through /proc. A spawn
 * prepares pipes and arguments, has one long-lived thread start setpriv, and returns a movable
 * handle with the pid, a pidfd and the read ends of the pipes. Signals and waits for the child
 * itself go through the pidfd; the tree is addressed by using the pid as process group id, which
 * holds only while the child is unreaped. Reaping yields the exit details once and ends the use of
 * that group id.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "util/files.h"
#include "util/sys.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace ormalux::platform {
namespace fs = std::filesystem;

namespace {

// The child's parent-death signal can only be set by the child itself, and
// posix_spawn runs none of our code in it; util-linux's setpriv (always
// present on Debian) sets it and then execs the real program in place, so the
// pid we hold is the program's.
constexpr const char* kPdeathTrampoline = "/usr/bin/setpriv";

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C
// linkage, so C++ cannot link against them.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// A pidfd stays bound to its process, so the signal cannot hit a stranger that was later given the
// same pid.
int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The kernel sends the parent-death signal when the *thread* that started the
// child ends, not the process. Every child is therefore started from this one
// thread, which lives as long as the program.
class SpawnerThread {
public:
    static SpawnerThread& instance() {
        static SpawnerThread* t = new SpawnerThread();  // never destroyed: it must outlive every child
        return *t;
    }
    // Blocks until the job has run, so a job may capture the caller's locals by reference; an
    // exception it throws comes out of done.get(). Calling this from inside a job would deadlock,
    // as the only worker would wait for itself.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(task));
        }
        cv_.notify_one();
        done.get();
    }

private:
    SpawnerThread() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<void()> job;
                {
                    std::unique_lock lock(mu_);
                    // The predicate covers both spurious wake-ups and a job queued before the wait
                    // began.
                    cv_.wait(lock, [&] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                // Runs with the lock released, so other callers can queue meanwhile; jobs still
                // run one at a time, in order.
                job();
            }
        }).detach();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> jobs_;
};

struct Pipe {
    UniqueFd read, write;
};

bool make_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile; the copies made
    // onto 1 and 2 in the child do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// state, ppid and process group from /proc/<pid>/stat ("pid (comm) S ppid pgrp ...").
bool read_stat(const std::string& pid, char& state, pid_t& pgrp) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name may itself hold spaces and brackets, as in "42 (a) b) S 1 42", so the
    // fields are counted from the last one.
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    pid_t ppid = 0;
    if (!(rest >> state >> ppid >> pgrp)) return false;
    return true;
}

// Collects the numbers from links of the form "socket:[12345]". A process that is gone or whose
// descriptors may not be read gives an empty set.
std::set<unsigned long> socket_inodes(pid_t pid) {
    std::set<unsigned long> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        std::string target = fs::read_symlink(it->path(), lec).string();
        if (lec || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
        // Skips the eight characters of "socket:["; the conversion stops at the closing bracket.
        inodes.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
    }
    return inodes;
}

// Whether a /proc/net/tcp{,6} table lists a listening socket among `inodes` on
// `port` at one of `addresses` (the table's hexadecimal address words).
bool table_lists(const char* table, const std::set<unsigned long>& inodes, uint16_t port,
                 std::initializer_list<const char*> addresses) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, queues, timer, retr, uid, timeout;
        unsigned long inode = 0;
        if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        // State 0A is a listening socket. Matching the inode as well ties the row to the process,
        // not just to the port.
        if (st != "0A" || !inodes.count(inode)) continue;
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        std::string addr = local.substr(0, colon);
        for (const char* a : addresses)
            if (addr == a) return true;
    }
    return false;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
    std::string program = spec.program.string();
    // A relative path would be checked here against our working directory but started from the
    // child's.
    if (!spec.program.is_absolute()) return err("the program path is not absolute");
    // Checked beforehand because the spawn already succeeds once setpriv runs; a program that then
    // cannot be executed would show only as an early exit.
    if (::access(program.c_str(), X_OK) != 0) return err(sys::errno_text(errno));
    if (::access(kPdeathTrampoline, X_OK) != 0)
        return err(std::string(kPdeathTrampoline) + ": " + sys::errno_text(errno));

    Pipe out, errp;
    if ((spec.pipe_stdout && !make_pipe(out)) || (spec.pipe_stderr && !make_pipe(errp)))
        return err("pipe: " + sys::errno_text(errno));

    // The "--" ends setpriv's own options, so what follows is taken as the program and its
    // arguments.
    std::vector<std::string> argv_s = {kPdeathTrampoline, "--pdeathsig", "KILL", "--", program};
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_s is complete, since growing the vector could move the
    // strings.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child performs file actions in the order they are added: the pipe ends must be copied
    // onto 1 and 2 before everything from 3 up is closed.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (spec.pipe_stdout)
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (spec.pipe_stderr)
        posix_spawn_file_actions_adddup2(&actions, errp.write.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Only the three standard streams reach the child: any other descriptor
    // of ours without close-on-exec (a listening socket, another child's
    // pipe) would otherwise live on in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string cwd = spec.cwd.string();
    // An empty cwd leaves the child in our working directory.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise be inherited across exec; the child starts with
    // none blocked and default handling.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child leader of a new group whose id is its pid. kill_tree and tree_alive
    // depend on this.
    posix_spawnattr_setpgroup(&attr, 0);
    // Without these flags the three settings above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = 0;
    SpawnerThread::instance().run(
        [&] { rc = ::posix_spawn(&pid, kPdeathTrampoline, &actions, &attr, argv.data(), environ); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(sys::errno_text(rc));

    // Nobody has reaped the child yet, so the pid still names it even if it has already exited.
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) {
        // Saved first, as the calls below may overwrite errno.
        int e = errno;
        // Not reaped yet, so the pid is still our child's.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return err("pidfd_open: " + sys::errno_text(e));
    }
    ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
    // While we held a write end, a reader of the pipe would not see end of file after the child's
    // exit.
    out.write.reset();
    errp.write.reset();
    return ChildProcess(pid, std::move(pidfd), std::move(out.read), std::move(errp.read));
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_),
      pidfd_(std::move(o.pidfd_)),
      stdout_fd_(std::move(o.stdout_fd_)),
      stderr_fd_(std::move(o.stderr_fd_)),
      reaped_(o.reaped_) {
    // With pid -1 the emptied handle refuses kill_tree and reports no live tree.
    o.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The child held so far is let go before its fields are overwritten.
        release();
        pid_ = o.pid_;
        o.pid_ = -1;
        pidfd_ = std::move(o.pidfd_);
        stdout_fd_ = std::move(o.stdout_fd_);
        stderr_fd_ = std::move(o.stderr_fd_);
        reaped_ = o.reaped_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Lets go without killing: a child still running is left running, and one that has exited is
// collected so that no zombie remains. WNOHANG keeps this from blocking, which matters because the
// destructor comes here.
void ChildProcess::release() {
    stdout_fd_.reset();
    stderr_fd_.reset();
    if (pidfd_ && !reaped_) {
        auto exited = has_exited();
        if (exited && *exited) {
            siginfo_t info{};
            ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
        }
        pidfd_.reset();
    }
}

int ChildProcess::take_stdout() { return stdout_fd_.release(); }
int ChildProcess::take_stderr() { return stderr_fd_.release(); }

// A pidfd turns readable when its process ends, so a poll with zero timeout answers at once. The
// child is not reaped by this, and repeated calls give the same answer.
Result<bool> ChildProcess::has_exited() const {
    if (!pidfd_) return err("no process handle");
    pollfd p{pidfd_.get(), POLLIN, 0};
    int rc = sys::retry([&] { return ::poll(&p, 1, 0); });
    if (rc < 0) return err("poll: " + sys::errno_text(errno));
    if (p.revents & (POLLERR | POLLNVAL)) return err("process handle unusable");
    return rc > 0;
}

bool ChildProcess::alive() const {
    auto exited = has_exited();
    // A failed query counts as alive, so an error is not mistaken for an exit.
    return !exited || !*exited;
}

// False covers a timeout, an error and a missing handle alike. The steady clock keeps the wait
// independent of changes to the system time.
bool ChildProcess::wait_exit(std::chrono::milliseconds timeout) const {
    if (!pidfd_) return false;
    return sys::poll_until(pidfd_.get(), POLLIN, std::chrono::steady_clock::now() + timeout) > 0;
}

Status<> ChildProcess::kill() {
    if (!pidfd_) return err("no process handle");
    // ESRCH means the process is already gone, which is the result wanted. Only the child is hit;
    // kill_tree reaches the rest of its group.
    if (pidfd_send_signal(pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) return err(sys::errno_text(errno));
    return ok_status();
}

Status<> ChildProcess::kill_tree() {
    if (pid_ <= 0 || reaped_) return err("no process");
    // The child is not reaped before this handle goes, so its pid (the
    // group's id) cannot have been given to anyone else.
    if (::killpg(pid_, SIGKILL) != 0 && errno != ESRCH) return err(sys::errno_text(errno));
    return ok_status();
}

// Stays true after the child's own exit while something it started still runs in the group. After
// reap it is false whatever survives.
bool ChildProcess::tree_alive() const { return pid_ > 0 && !reaped_ && !live_processes_in_group(pid_).empty(); }

// Waits without a time limit until the child ends, and works once per child; callers that must not
// block use has_exited or wait_exit first.
Result<ExitInfo> ChildProcess::reap() {
    if (!pidfd_ || reaped_) return err("no process handle");
    siginfo_t info{};
    rusage usage{};
    // The raw system call: glibc's waitid does not pass the resource usage on.
    long rc = sys::retry([&] { return ::syscall(SYS_waitid, P_PIDFD, pidfd_.get(), &info, WEXITED, &usage); });
    if (rc < 0) return err("waitid: " + sys::errno_text(errno));
    // From here the kernel may hand the pid to another process, so kill_tree and tree_alive stop
    // using it.
    reaped_ = true;
    ExitInfo out;
    // si_status holds the exit code after a normal exit and the signal number otherwise.
    out.exited = info.si_code == CLD_EXITED;
    if (out.exited)
        out.code = info.si_status;
    else
        out.signal = info.si_status;
    // User and system time together: 1.6 s and 0.5 s are added as 1 second plus 1,100,000
    // microseconds, giving 2.1.
    out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return out;
}

std::vector<pid_t> live_processes_in_group(pid_t pgid) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    // An empty result can therefore also mean that /proc could not be opened.
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char state = 0;
        pid_t pgrp = 0;
        // Zombies (Z) and dead entries (X) do not count as live. A process that vanishes during
        // the scan fails read_stat and is skipped.
        if (read_stat(e->d_name, state, pgrp) && pgrp == pgid && state != 'Z' && state != 'X')
            out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    ::closedir(d);
    return out;
}

bool process_listens_on_loopback(pid_t pid, uint16_t port) {
    auto inodes = socket_inodes(pid);
    if (inodes.empty()) return false;
    return table_lists("/proc/net/tcp", inodes, port, {"0100007F", "00000000"}) ||
           table_lists("/proc/net/tcp6", inodes, port,
                       {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"});
}

std::optional<fs::path> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        fs::path dir(entry);
        // Empty and relative entries, which a shell would take from the current directory, are
        // skipped, so the result does not depend on where we run.
        if (dir.is_absolute()) {
            fs::path candidate = dir / name;
            std::error_code ec;
            // Directories can pass the X_OK test too, hence the check for a regular file. The
            // first hit wins, in PATH order.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace ormalux::platform
