#include "support/thread_state.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ormalux::testing {
namespace {

// The state letter of a /proc stat file ("R" running, "S" asleep in a wait,
// ...); the command name before it may hold spaces and parentheses.
char state_in(const std::filesystem::path& stat_file) {
    std::ifstream in(stat_file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

char thread_state(pid_t tid) { return state_in("/proc/self/task/" + std::to_string(tid) + "/stat"); }

// Whether the process has threads and every one of them sleeps.
bool all_asleep(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (state_in(task.path() / "stat") != 'S') return false;
        any = true;
    }
    return any && !ec;
}

}  // namespace

pid_t current_thread_id() { return static_cast<pid_t>(::gettid()); }

bool wait_until_blocked(const std::atomic<pid_t>& thread, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t tid = thread.load();
        if (tid != 0 && thread_state(tid) == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

bool wait_until_process_asleep(pid_t pid, std::chrono::milliseconds limit) {
    constexpr int kLooksInARow = 5;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int quiet = 0; std::chrono::steady_clock::now() < deadline;) {
        quiet = all_asleep(pid) ? quiet + 1 : 0;
        if (quiet == kLooksInARow) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace ormalux::testing
