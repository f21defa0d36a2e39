#pragma once
// Thin wrappers over the system calls the core uses on descriptors. Each
// retries a call interrupted by a signal (here, and nowhere else) and reports
// a failure as the OS's own text.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::sys {

// The text of errno for messages ("No such file or directory").
std::string errno_text(int code);

// A failed call: its errno, for callers that tell one reason from another,
// and the text for messages.
struct Error {
    int code = 0;
    std::string text;
};

// Runs `call` (a system call that answers -1 and sets errno on failure) again
// for as long as a signal interrupts it.
template <class Call>
auto retry(Call&& call) -> decltype(call()) {
    for (;;) {
        auto rc = call();
        if (rc != -1 || errno != EINTR) return rc;
    }
}

// open(2), with O_CLOEXEC added.
Result<UniqueFd, Error> open(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// Opens a data file, refusing anything but a regular file: a FIFO, device or
// folder in the file's place answers an error at once instead of blocking the
// caller or swallowing what is written. The descriptor is blocking again when
// returned, unless `flags` hold O_NONBLOCK. With `status`, what fstat(2) said
// of it.
Result<UniqueFd, Error> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0644,
                                     struct stat* status = nullptr);

// Everything from the current offset to the end.
Result<std::string> read_all(int fd);

// Writes all of `bytes`, resuming after short writes.
Status<> write_all(int fd, std::string_view bytes);

// The bytes at [from, to), fewer when the file ends first.
Result<std::string> pread_range(int fd, off_t from, off_t to);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages: a large buffer about to be filled then takes one page
// fault per 2 MiB instead of one per 4 KiB, which is most of the time of
// filling it on a virtual machine. Only advice: nothing changes if refused.
void advise_huge_pages(const void* data, size_t size);

// The number of cores the calling thread may run on, at least 1: its
// affinity mask, which taskset, numactl and a container's cpuset narrow.
// std::thread::hardware_concurrency counts the machine's cores instead, so
// helper threads sized by it crowd a pinned process.
size_t usable_cores();

// One read(2), pread(2) or recv(2); -1 and errno on failure.
ssize_t read_some(int fd, void* buf, size_t size);
ssize_t pread_some(int fd, void* buf, size_t size, off_t at);
ssize_t recv_some(int fd, void* buf, size_t size, int flags);
ssize_t send_some(int fd, const void* buf, size_t size, int flags);

// flock(2); 0 or -1 and errno.
int flock(int fd, int operation);

// Waits until `fd` has one of `events` or the deadline passes (none: without
// end): 1 ready, 0 timed out, -1 failed (errno set). The time left is taken
// afresh after an interruption.
int poll_until(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace ormalux::sys
