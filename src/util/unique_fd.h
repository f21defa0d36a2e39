#pragma once
// The one owner of a file descriptor: move-only, closes it once.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ormalux {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Hands the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

    // Closes now and answers 0 or the close's errno: a file system may report
    // a failed write only here. Never retried: on Linux the descriptor is gone
    // even when close reports an interrupted call.
    int close() {
        int old = std::exchange(fd_, -1);
        return old >= 0 && ::close(old) != 0 ? errno : 0;
    }

private:
    int fd_ = -1;
};

}  // namespace ormalux
