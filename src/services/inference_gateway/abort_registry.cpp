/*
 * Each call takes the one lock, so an abort and the end of a run can race for the same id and only
 * one gets the entry from take().
 */
#include "services/inference_gateway/abort_registry.h"

namespace ormalux::services::inference_gateway {

std::shared_ptr<std::atomic<bool>> AbortRegistry::add(const std::string& request_id, AbortEntry entry) {
    // Copied before the move below, which would leave entry.done null for the return.
    auto done = entry.done;
    std::lock_guard lock(mu_);
    streams_.insert_or_assign(request_id, std::move(entry));
    return done;
}

std::optional<AbortEntry> AbortRegistry::take(const std::string& request_id) {
    std::lock_guard lock(mu_);
    auto it = streams_.find(request_id);
    if (it == streams_.end()) return std::nullopt;
    AbortEntry entry = std::move(it->second);
    streams_.erase(it);
    return entry;
}

void AbortRegistry::remove(const std::string& request_id) {
    std::lock_guard lock(mu_);
    streams_.erase(request_id);
}

bool AbortRegistry::empty() const {
    std::lock_guard lock(mu_);
    return streams_.empty();
}

}  // namespace ormalux::services::inference_gateway
