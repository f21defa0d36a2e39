#include "util/running_calls.h"

namespace ormalux {

uint64_t RunningCalls::add(std::stop_source cancel, std::string turn_id) {
    std::lock_guard lock(mu_);
    if (closed_) cancel.request_stop();
    uint64_t id = next_++;
    calls_.emplace(id, Call{std::move(cancel), std::move(turn_id)});
    return id;
}

bool RunningCalls::abort_turn(std::string_view turn_id) {
    if (turn_id.empty()) return false;
    std::lock_guard lock(mu_);
    bool found = false;
    for (auto& [id, call] : calls_) {
        if (call.turn_id != turn_id) continue;
        call.cancel.request_stop();
        found = true;
    }
    return found;
}

void RunningCalls::remove(uint64_t id) {
    // Notified under the lock: once close_and_join sees the list empty its
    // owner may destroy us, so nothing of ours may be touched after unlock.
    std::lock_guard lock(mu_);
    calls_.erase(id);
    ended_.notify_all();
}

size_t RunningCalls::running() const {
    std::lock_guard lock(mu_);
    return calls_.size();
}

bool RunningCalls::close_and_join(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    closed_ = true;
    for (auto& [id, call] : calls_) call.cancel.request_stop();
    return ended_.wait_for(lock, bound, [&] { return calls_.empty(); });
}

}  // namespace ormalux
