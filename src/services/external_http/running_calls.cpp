#include "services/external_http/running_calls.h"

namespace ormalux::services::external_http {

uint64_t RunningCalls::add(std::stop_source cancel) {
    std::lock_guard lock(mu_);
    if (closed_) cancel.request_stop();
    uint64_t id = next_++;
    calls_.emplace(id, std::move(cancel));
    return id;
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
    for (auto& [id, cancel] : calls_) cancel.request_stop();
    return ended_.wait_for(lock, bound, [&] { return calls_.empty(); });
}

RunningCalls& running_calls() {
    static RunningCalls* calls = new RunningCalls();  // outlives every task that holds it
    return *calls;
}

}  // namespace ormalux::services::external_http
