#pragma once
// The secret store: small secrets (API keys, key material) kept by the
// desktop's Secret Service under a target name, never in the data folder.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::secrets {

struct SecretError {
    enum class Kind { NotFound, Backend };
    Kind kind = Kind::Backend;
    std::string message;  // empty for NotFound
    // The service gave no answer within its deadline (no session bus or
    // keyring): asking again waits as long.
    bool no_answer = false;
    bool not_found() const { return kind == Kind::NotFound; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret stored under `target`; NotFound only when a search that
    // includes locked items finds nothing.
    virtual Result<std::string, SecretError> read(std::string_view target) = 0;
    // Stores (or replaces) the secret under `target`; `label` is what the
    // desktop's keyring tools show.
    virtual Status<SecretError> write(std::string_view target, std::string_view label, std::string_view secret) = 0;
    // Removes the secret; true when one was removed, false when none existed.
    virtual Result<bool, SecretError> remove(std::string_view target) = 0;
};

// The Secret Service through libsecret: one schema, attribute "target".
// Every call answers within `deadline` (and a second's grace): a bus or
// keyring that does not answer, or a prompt left open, is a Backend error.
// The deadline leaves a person time to answer the keyring's unlock prompt.
inline constexpr std::chrono::milliseconds kSecretServiceDeadline{30000};
std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds deadline = kSecretServiceDeadline);

// The process-wide store: the libsecret one unless replaced.
SecretStore& secret_store();
// Replaces the process-wide store (tests); nullptr restores the libsecret one.
void set_secret_store_for_tests(SecretStore* store);

}  // namespace ormalux::secrets
