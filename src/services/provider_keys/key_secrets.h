#pragma once
// The secrets of the provider API keys, one Secret Service item per (profile,
// provider, key name), found by a target name that hides the three names.
// The metadata of the same keys lives in the key manifest (manifest.h); this
// module holds only the secrets and never logs or returns one except as the
// result of a read.
#include <string>
#include <string_view>

#include "secrets/secret_store.h"
#include "services/provider_keys/secret_text.h"
#include "util/result.h"

namespace ormalux::services::provider_keys {

inline constexpr std::string_view kTargetPrefix = "ormalux/providers/v1/";
// Limits kept from the credential form the targets were designed for; the
// Secret Service itself has none.
inline constexpr size_t kMaxTargetBytes = 32767;
inline constexpr size_t kMaxSecretBytes = 2560;

// "ormalux/providers/v1/" + hex SHA-256 of profileId, 0x00, providerId, 0x00,
// keyName. Does not validate: callers run validate_key_identifiers first.
std::string credential_target_name(std::string_view profile_id, std::string_view provider_id,
                                   std::string_view key_name);

struct SecretStoreError {
    enum class Kind { NotFound, WriteFailed, ReadFailed, DeleteFailed, BackendError, InvalidInput };
    Kind kind = Kind::NotFound;
    std::string detail;  // empty for NotFound
    bool operator==(const SecretStoreError&) const = default;
};

// "secret_not_found", "secret_write_failed:<detail>", ... (diagnostics).
std::string display_text(const SecretStoreError& error);
// The message a command reports for a failed read ("secret_get_failed:...").
std::string secret_get_error_text(const SecretStoreError& error);
// The message a command reports for a failed write ("secret_set_failed:...").
std::string secret_set_error_text(const SecretStoreError& error);

// Write, read and delete of one secret by target, on a secret store (the
// Secret Service in the product, a memory store in tests). Failures of the
// store are WriteFailed "SecretStore:<why>", ReadFailed "SecretLookup:<why>"
// and DeleteFailed "SecretClear:<why>"; NotFound only when a search that
// includes locked items finds nothing, so a locked keyring is a ReadFailed.
class SecretBackend {
public:
    explicit SecretBackend(secrets::SecretStore& store) : store_(store) {}

    // What write checks, in this order, before the store is called: empty
    // target "empty_identifier", empty secret "empty_secret", target of
    // 32,768 bytes or more "target_too_long", secret over 2,560 bytes
    // "secret_too_long" (all InvalidInput).
    static Status<SecretStoreError> check_write(std::string_view target, std::string_view secret);
    // Replaces an existing secret of the target.
    Status<SecretStoreError> write(std::string_view target, std::string_view secret);
    // The secret, "" for an empty one; bytes that are not UTF-8 are a
    // ReadFailed "blob_not_utf8:...".
    Result<SecretText, SecretStoreError> read(std::string_view target);
    // NotFound when no secret of that target exists.
    Status<SecretStoreError> remove(std::string_view target);
    std::string_view name() const { return "libsecret"; }

private:
    secrets::SecretStore& store_;
};

// The backend over the process-wide secret store (secrets::secret_store()).
SecretBackend secret_backend();

}  // namespace ormalux::services::provider_keys
