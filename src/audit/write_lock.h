#pragma once
// Serialises every writer of today's chain and anchor (and so the kernel
// log's appends) inside this process; across processes the chain file's
// flock does it. Also what the seal and the verification, which read the
// chain under this lock, share about reading it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace ormalux::audit::audit_detail {

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// How much of the chain one read takes.
inline constexpr size_t kReadPiece = 1 << 20;

// A lock granted in the order it was asked for. A taker may first take its
// place (queue()) and wait for its turn later (wait_turn(), then hold it as
// if by lock()): from the moment it has its place, every later taker comes
// after it, while the thread that set it going need not wait for the turn.
class QueuedMutex {
public:
    uint64_t queue() {
        std::lock_guard lock(mu_);
        return next_++;
    }
    void wait_turn(uint64_t place) {
        std::unique_lock lock(mu_);
        turn_changed_.wait(lock, [&] { return serving_ == place; });
    }
    void lock() { wait_turn(queue()); }
    // Takes a place, runs `once_queued` (when set), then waits for the turn:
    // held as if by lock() on return.
    void lock(const std::function<void()>& once_queued) {
        const uint64_t place = queue();
        if (once_queued) once_queued();
        wait_turn(place);
    }
    // For the holder: whether anyone has taken a place behind it.
    bool others_waiting() {
        std::lock_guard lock(mu_);
        return next_ - serving_ > 1;
    }
    void unlock() {
        {
            std::lock_guard lock(mu_);
            ++serving_;
        }
        turn_changed_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable turn_changed_;
    uint64_t next_ = 0;     // guarded by mu_
    uint64_t serving_ = 0;  // guarded by mu_
};

QueuedMutex& audit_write_mutex();

// An flock held on an open file for the life of the object.
class FileLock {
public:
    FileLock(int fd, bool exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace ormalux::audit::audit_detail
