/*
 * Keeps one stop source per running model id behind a single mutex, so add tests and inserts in
 * one step and a second caller with the same id gets no token.
 */
#include "services/model_store/pull_registry.h"

namespace ormalux::services::model_store {

std::optional<std::stop_token> PullRegistry::add(const std::string& model_id) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = pulls_.try_emplace(model_id);
    if (!inserted) return std::nullopt;
    return it->second.get_token();
}

bool PullRegistry::signal(const std::string& model_id) {
    std::lock_guard lock(mu_);
    auto it = pulls_.find(model_id);
    if (it == pulls_.end()) return false;
    // Stop callbacks run on this thread while mu_ is held, so none may call back into the
    // registry.
    it->second.request_stop();
    return true;
}

void PullRegistry::remove(const std::string& model_id) {
    std::lock_guard lock(mu_);
    pulls_.erase(model_id);
}

}  // namespace ormalux::services::model_store
