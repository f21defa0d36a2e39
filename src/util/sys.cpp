/*
 * Runs open, read, write, socket, lock and poll calls through retry, so an interruption by a
 * signal does not reach callers. The functions that open files or move whole ranges turn errno
 * into an Error or a text, while the _some wrappers, flock and poll_until leave -1 and errno to
 * the caller. read_all and write_all move the descriptor's offset; pread_range does not.
 */
#include "util/sys.h"

#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace ormalux::sys {
namespace fs = std::filesystem;

std::string errno_text(int code) { return std::strerror(code); }

namespace {

Error error_of(int code) { return {code, errno_text(code)}; }

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

// A folder gets the system's own EISDIR and text; other kinds share EINVAL and are told apart by
// the text, as in "not a regular file (a FIFO)".
Error not_regular(mode_t mode) {
    if (S_ISDIR(mode)) return error_of(EISDIR);
    return {EINVAL, std::string("not a regular file (") + kind_of(mode) + ")"};
}

}  // namespace

Result<UniqueFd, Error> open(const fs::path& path, int flags, mode_t mode) {
    int fd = retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return Err{error_of(errno)};
    return UniqueFd(fd);
}

Result<UniqueFd, Error> open_regular(const fs::path& path, int flags, mode_t mode, struct stat* status) {
    // Non-blocking, so that opening a FIFO does not wait for its other end.
    int fd = retry([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode); });
    if (fd < 0) {
        // Saved first, because the stat below may overwrite errno.
        int code = errno;
        // A FIFO opened for writing without a reader answers ENXIO.
        struct stat st {};
        if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return Err{not_regular(st.st_mode)};
        return Err{error_of(code)};
    }
    UniqueFd owned(fd);
    struct stat st {};
    // Asks the open descriptor rather than the path, so the answer holds for what was opened even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return Err{error_of(errno)};
    if (!S_ISREG(st.st_mode)) return Err{not_regular(st.st_mode)};
    if (!(flags & O_NONBLOCK)) {
        // Clears only O_NONBLOCK and writes the other status flags back, so a caller's O_APPEND
        // survives.
        int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return Err{error_of(errno)};
    }
    if (status) *status = st;
    return owned;
}

Result<std::string> read_all(int fd) {
    std::string out;
    struct stat st {};
    // The size is only a hint to save reallocations. The loop reads until read answers 0, so a
    // file that grows or reports size 0 is still read to its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf);
        if (n < 0) return err(errno_text(errno));
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Status<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write drops only what was taken: if 4 of 10 bytes go out, the next round offers
        // the other 6.
        ssize_t n = retry([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return err(errno_text(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok_status();
}

Result<std::string> pread_range(int fd, off_t from, off_t to) {
    // A range with `to` at or before `from` gives an empty string. For [100, 150) in a 120-byte
    // file, the first read brings 20 bytes, the next answers 0, and the result is cut to 20.
    std::string out(static_cast<size_t>(std::max<off_t>(to - from, 0)), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n =
            retry([&] { return ::pread(fd, out.data() + done, out.size() - done, from + static_cast<off_t>(done)); });
        if (n < 0) return err(errno_text(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A machine past the set's 1024 cores: its own count.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

void advise_huge_pages(const void* data, size_t size) {
    constexpr uintptr_t kHuge = 2u << 20;
    // Rounds the start up and the end down to 2 MiB, so memory outside the buffer is not advised.
    // A 6 MiB buffer at address 3 MiB gives 4 to 8 MiB, two huge pages; one holding no whole page
    // gives end <= begin and is skipped.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// May return fewer bytes than asked, and 0 at the end. Only EINTR is retried; EAGAIN on a
// non-blocking descriptor comes back as -1.
ssize_t read_some(int fd, void* buf, size_t size) {
    return retry([&] { return ::read(fd, buf, size); });
}

ssize_t pread_some(int fd, void* buf, size_t size, off_t at) {
    return retry([&] { return ::pread(fd, buf, size, at); });
}

ssize_t recv_some(int fd, void* buf, size_t size, int flags) {
    return retry([&] { return ::recv(fd, buf, size, flags); });
}

ssize_t send_some(int fd, const void* buf, size_t size, int flags) {
    return retry([&] { return ::send(fd, buf, size, flags); });
}

int flock(int fd, int operation) {
    return retry([&] { return ::flock(fd, operation); });
}

int poll_until(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline) {
    return retry([&] {
        int ms = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 and reporting a
            // time-out early. Without a deadline ms stays -1, which poll takes as no limit.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            // Past the deadline the descriptor is still asked once, without waiting.
            ms = static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
        }
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, ms);
    });
}

}  // namespace ormalux::sys
