#pragma once
// A secret store in memory, for tests: the same answers as the Secret
// Service, and a switch that makes every call fail like an unreachable one.
#include <map>
#include <mutex>

#include "secrets/secret_store.h"

namespace ormalux::secrets {

class MemorySecretStore : public SecretStore {
public:
    Result<std::string, SecretError> read(std::string_view target) override;
    Status<SecretError> write(std::string_view target, std::string_view label, std::string_view secret) override;
    Result<bool, SecretError> remove(std::string_view target) override;

    // While set, every call fails with this backend message; `no_answer`
    // as when the service does not answer in time.
    void fail_with(std::string message, bool no_answer = false);
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string, std::less<>> secrets_;
    std::string failure_;
    bool no_answer_ = false;
};

}  // namespace ormalux::secrets
