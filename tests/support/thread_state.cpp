#include "support/thread_state.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ormalux::testing {
namespace {

// The state letter of /proc/self/task/<tid>/stat ("R" running, "S" asleep in
// a wait, ...); the command name before it may hold spaces and parentheses.
char thread_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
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

}  // namespace ormalux::testing
