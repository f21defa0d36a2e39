#pragma once
// Serialises every writer of today's chain, anchor and kernel-log header
// inside this process; across processes the chain file's flock does it.
#include <mutex>

namespace ormalux::audit::audit_detail {

std::mutex& audit_write_mutex();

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
