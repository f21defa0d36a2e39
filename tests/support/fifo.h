#pragma once
// A FIFO standing where a data file belongs, and a watch on a call that might
// block on it: the call must come back within a limit, and one that does not
// is released afterwards (the FIFO's other end opened and closed) so the test
// still ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace ormalux::testing {

inline void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.string());
}

// The call's answer, or nothing when it was still running after `limit`.
template <class Call>
auto returns_within(const std::filesystem::path& fifo, std::chrono::milliseconds limit, Call&& call)
    -> std::optional<decltype(call())> {
    std::packaged_task<decltype(call())()> task(std::forward<Call>(call));
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    if (answer.wait_for(limit) == std::future_status::ready) {
        runner.join();
        return answer.get();
    }
    // Stuck: an opener waits for a writer, a reader for the end of the data.
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    runner.join();
    return std::nullopt;
}

}  // namespace ormalux::testing
