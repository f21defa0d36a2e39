#include "services/model_store/pull_registry.h"

#include <mutex>

namespace ormalux::services::model_store {

std::optional<std::stop_token> register_pull(Registries& registries, const std::string& model_id) {
    PullCancelRegistry& r = registries.pull_cancel;
    std::lock_guard lock(r.mu);
    auto [it, inserted] = r.pulls.try_emplace(model_id);
    if (!inserted) return std::nullopt;
    return it->second.get_token();
}

bool signal_pull(Registries& registries, const std::string& model_id) {
    PullCancelRegistry& r = registries.pull_cancel;
    std::lock_guard lock(r.mu);
    auto it = r.pulls.find(model_id);
    if (it == r.pulls.end()) return false;
    it->second.request_stop();
    return true;
}

void remove_pull(Registries& registries, const std::string& model_id) {
    PullCancelRegistry& r = registries.pull_cancel;
    std::lock_guard lock(r.mu);
    r.pulls.erase(model_id);
}

}  // namespace ormalux::services::model_store
