/*
 * Holds secrets in one map, and a single mutex covers both the map and the failure switch. Read,
 * write and remove test the failure message before they touch the map, so a simulated outage
 * leaves stored secrets intact, and they can be read again once the message is empty.
 */
#include "secrets/memory_secret_store.h"

namespace ormalux::secrets {

Result<std::string, SecretError> MemorySecretStore::read(std::string_view target) {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return Err{SecretError{SecretError::Kind::Backend, failure_, no_answer_}};
    auto it = secrets_.find(target);
    if (it == secrets_.end()) return Err{SecretError{SecretError::Kind::NotFound, {}}};
    return it->second;
}

// The label is dropped; nothing here can return it.
Status<SecretError> MemorySecretStore::write(std::string_view target, std::string_view, std::string_view secret) {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return Err{SecretError{SecretError::Kind::Backend, failure_, no_answer_}};
    secrets_[std::string(target)] = std::string(secret);
    return Unit{};
}

Result<bool, SecretError> MemorySecretStore::remove(std::string_view target) {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return Err{SecretError{SecretError::Kind::Backend, failure_, no_answer_}};
    auto it = secrets_.find(target);
    if (it == secrets_.end()) return false;
    secrets_.erase(it);
    return true;
}

void MemorySecretStore::fail_with(std::string message, bool no_answer) {
    std::lock_guard lock(mu_);
    failure_ = std::move(message);
    no_answer_ = no_answer;
}

// Counts entries even while a failure is set.
size_t MemorySecretStore::size() const {
    std::lock_guard lock(mu_);
    return secrets_.size();
}

}  // namespace ormalux::secrets
