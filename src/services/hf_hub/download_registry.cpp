/*
 * Keeps the running pulls in one map under one mutex, so that claiming, cancelling and releasing a
 * model id cannot interleave.
 */
#include "services/hf_hub/download_registry.h"

namespace ormalux::services::hf_hub {

bool DownloadRegistry::add(const std::string& model_id, const std::stop_source& stop) {
    std::lock_guard lock(mu_);
    // An existing entry is left untouched, so a refused pull does not replace the running one's
    // stop source.
    return downloads_.try_emplace(model_id, stop).second;
}

void DownloadRegistry::cancel(const std::string& model_id) {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(model_id);
    if (it == downloads_.end()) return;
    it->second.request_stop();
    downloads_.erase(it);
}

void DownloadRegistry::remove_own(const std::string& model_id, const std::stop_source& stop) {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(model_id);
    // Stop sources are equal when they share one stop state: the stored copy matches its own pull,
    // not a newer one.
    if (it != downloads_.end() && it->second == stop) downloads_.erase(it);
}

}  // namespace ormalux::services::hf_hub
