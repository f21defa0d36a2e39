#pragma once
// The operations behind the page's key commands: each combines the key
// manifest (manifest.h) with the secret store (key_secrets.h) and seals
// every change into the audit chain after the manifest lock is released (a
// failed seal neither fails nor undoes the change). Seals carry only hashes:
// payloadHash is audit_payload_hash of the identifiers joined by ":", and
// routeModelHash the hash of the provider id. Errors are the texts the page
// maps to its messages.
//
// The core's own clients (external chat and search) read keys with
// get_active_secret, or with list_active_keys + get_provider_key
// (manifest.h); no key ever goes to the page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/provider_key_requests.h"
#include "records/provider_manifests.h"
#include "services/provider_keys/secret_text.h"
#include "util/result.h"

namespace ormalux::services::provider_keys {

// At most this many keys per profile and provider.
inline constexpr size_t kMaxKeysPerProvider = 4;

// SHA-256 of the text's bytes as 64 lowercase hex digits.
std::string audit_payload_hash(std::string_view text);

// Stores a new named key: the entry (status "unknown", never validated) at
// the end of the manifest, saved, then the secret in the secret store.
// Errors, in order of the checks: the identifier rules, "key_value_empty",
// "manifest_lock_poisoned", the load errors, "duplicate_key_name",
// "max_keys_reached", secret_set_error_text of a secret the store would not
// take (too long), the save errors (no secret is written), then
// secret_set_error_text of a refused write (the entry is taken out again).
// Seals "audit.provider.key_added".
Result<records::KeyManifestEntry> provider_key_set(const std::filesystem::path& data_dir,
                                                   const records::ProviderKeySetRequest& request);

// Removes the key's entry and its active reference, saves, then deletes its
// secret. "entry_not_found" leaves the secret store alone. A secret that is
// already gone is fine; a delete the store refuses is answered as
// "secret_delete_failed:<why>" after the manifest change (which stays, and is
// sealed "audit.provider.key_removed" like a clean removal).
Status<> provider_key_remove(const std::filesystem::path& data_dir, const records::ProviderKeyRemoveRequest& request);

// With a key name: makes that stored key the provider's only active key (the
// reference moves to the end), or "entry_not_found". Without one (absent,
// null or ""): clears the provider's active key (nullopt; the file is
// written only when a reference was removed). Seals
// "audit.provider.active_key_set" either way.
Result<std::optional<records::ActiveKeyRef>> provider_key_active_set(
    const std::filesystem::path& data_dir, const records::ProviderKeyActiveSetRequest& request);

// The profile's entries and active references, in manifest order, read
// without the lock.
Result<records::ProviderKeyListStatus> provider_key_list_status(const std::filesystem::path& data_dir,
                                                                const records::ProviderKeyListRequest& request);

// The "<providerId>/<keyName>" of the profile's entries whose secret the
// store positively does not have (NotFound), in manifest order, read without
// the lock, so the page can mark them; an entry whose secret cannot be read
// (a locked keyring, a refused read) is not missing. Every secret read is
// dropped at once. Errors: "identifier_empty", the load errors.
Result<std::vector<std::string>> provider_key_missing_secrets(const std::filesystem::path& data_dir,
                                                              const records::ProviderKeyListRequest& request);

// Drops the profile's entries whose secret the store positively does not
// have (NotFound); any other read failure (a locked keyring, a refused read)
// keeps the entry and writes one "[prune] keeping entry ..." line to standard
// error. Seals nothing.
Result<records::PruneReport> prune_orphan_entries(const std::filesystem::path& data_dir, std::string_view profile_id);
// The same, sealing "audit.provider.manifest_pruned" when something was pruned.
Result<records::PruneReport> provider_key_prune_orphans(const std::filesystem::path& data_dir,
                                                        const records::ProviderKeyPruneOrphansRequest& request);

// --- for the core's own clients ------------------------------------------

// The secret of a provider's active key for a profile. Never registered on
// the bridge: external chat and search call it in-process, hold the secret
// only for the request it goes into, and let SecretText wipe it.
struct ActiveSecret {
    std::string provider_id;
    std::string key_name;
    SecretText secret;
};
struct ActiveSecretError {
    enum class Step {
        ListActiveKeys,  // the profile id is empty, or the manifest cannot be read
        NoActiveKey,     // the provider has no active key for the profile
        GetProviderKey,  // the active key's secret cannot be read
    };
    Step step;
    // The step's own text: "identifier_empty" or a manifest text;
    // "no_active_key_for_provider"; "secret_get_failed:..." (a missing
    // secret: "secret_get_failed:No matching entry found in secure storage").
    std::string text;
};
// Takes no lock; the first active reference of the provider wins.
Result<ActiveSecret, ActiveSecretError> get_active_secret(const std::filesystem::path& data_dir,
                                                          std::string_view profile_id, std::string_view provider_id);

}  // namespace ormalux::services::provider_keys
