#include "app/window_lock.h"

#include <fcntl.h>

#include <charconv>
#include <thread>

#include "util/files.h"
#include "util/sys.h"

namespace ormalux::app {
namespace fs = std::filesystem;

namespace {

// Open-file-description locks on the whole file: a window's is a write lock,
// a command's a read lock, and a refused lock tells which kind stands in the
// way (flock cannot).
int lock_whole(int fd, short type, int command) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return sys::retry([&] { return ::fcntl(fd, command, &l); });
}

// The kind of lock that keeps a `type` lock out, F_UNLCK when none does.
short blocker_of(int fd, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return F_UNLCK;
    return l.l_type;
}

// The process id written in the lock file, 0 when it holds none.
pid_t holder_of(int fd) {
    auto text = sys::pread_range(fd, 0, 32);
    pid_t pid = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), pid);
    return pid;
}

Result<UniqueFd> open_lock(const fs::path& data_dir) {
    auto fd = sys::open(data_dir / kWindowLockName, O_RDWR | O_CREAT, kPrivateFileMode);
    ORMA_TRY_WITH(fd, "cannot open " + path_text(data_dir / kWindowLockName) + ": ");
    return std::move(*fd);
}

std::string window_text(pid_t pid) {
    return "Ormalux is already running on this data folder (process " + std::to_string(pid) + ")";
}

}  // namespace

Result<UniqueFd> hold_folder_for_window(const fs::path& data_dir, std::chrono::milliseconds patience) {
    ORMA_ASSIGN_OR_RETURN(UniqueFd fd, open_lock(data_dir));
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (lock_whole(fd.get(), F_WRLCK, F_OFD_SETLK) != 0) {
        if (errno != EAGAIN && errno != EACCES)
            return err("cannot lock " + path_text(data_dir / kWindowLockName) + ": " + sys::errno_text(errno));
        if (blocker_of(fd.get(), F_WRLCK) == F_WRLCK) return err(window_text(holder_of(fd.get())));
        // A command of ormalux-invoke, which ends soon.
        if (std::chrono::steady_clock::now() >= give_up)
            return err("the data folder stays in use by ormalux-invoke; start again when it has finished");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The descriptor is fresh and only ever read with pread: writing starts at 0.
    const std::string where = "cannot write " + path_text(data_dir / kWindowLockName) + ": ";
    if (::ftruncate(fd.get(), 0) != 0) return err(where + sys::errno_text(errno));
    ORMA_TRY_WITH(sys::write_all(fd.get(), std::to_string(::getpid())), where);
    return fd;
}

Result<UniqueFd, RunningWindow> hold_folder_against_window(const fs::path& data_dir) {
    std::error_code ec;
    if (!fs::is_directory(data_dir, ec)) return UniqueFd();
    auto fd = open_lock(data_dir);
    // A folder where the file cannot be made holds no window either: the
    // command then meets the same folder and reports what it finds.
    if (!fd) return UniqueFd();
    if (lock_whole(fd->get(), F_RDLCK, F_OFD_SETLK) != 0) return Err{RunningWindow{holder_of(fd->get())}};
    return std::move(*fd);
}

}  // namespace ormalux::app
