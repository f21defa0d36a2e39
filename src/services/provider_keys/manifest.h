#pragma once
// The key manifest, vault/provider-keys-manifest.json: the metadata of every
// stored provider API key of every local profile and each profile's active
// key per provider. It never holds a secret (key_secrets.h does). Every
// operation reads the file afresh; every change rewrites it whole through a
// temporary file (fsync, rename, fsync of the folder), so a reader without
// the lock sees the old document or the new one, never a mixture.
//
// Errors are the texts the key commands answer: "manifest_read_failed:...",
// "manifest_parse_failed:...", "manifest_tmp_write_failed:...",
// "manifest_rename_failed:...", "vault_dir_create_failed:...", and, when the
// data folder is unknown (an empty `data_dir`), "APPDATA environment variable
// is not set. Cannot locate vault directory."
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/provider_manifests.h"
#include "services/provider_keys/secret_text.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux::services::provider_keys {

inline constexpr std::string_view kNoDataRoot =
    "APPDATA environment variable is not set. Cannot locate vault directory.";
inline constexpr size_t kMaxProfileIdBytes = 128;
inline constexpr size_t kMaxProviderIdBytes = 64;
inline constexpr size_t kMaxKeyNameBytes = 64;

// <data_dir>/vault/provider-keys-manifest.json; creates the vault folder when
// it is missing.
Result<std::filesystem::path> key_manifest_path(const std::filesystem::path& data_dir);

// The manifest; a missing or zero-length file is the empty manifest (nothing
// is written). Takes no lock.
Result<records::KeyManifest> load_key_manifest(const std::filesystem::path& data_dir);

// The same, for a change made under manifest_lock(): a file that does not
// parse is first moved aside as "provider-keys-manifest.json.corrupt-<ms>"
// (so the next change starts from an empty manifest and the old bytes stay
// for repair), then its parse error is answered.
Result<records::KeyManifest> load_key_manifest_for_change(const std::filesystem::path& data_dir);

// Writes the whole manifest (two blanks per level, no final line feed).
Status<> save_key_manifest(const std::filesystem::path& data_dir, const records::KeyManifest& manifest);

// Holds the vault folder's advisory lock (flock) until destroyed, so that
// another process (the window and ormalux-invoke on one data folder) waits
// for a load-change-save of the manifest instead of losing it; an error
// "manifest_lock_failed:<reason>" when the folder cannot be opened or locked.
Result<UniqueFd> lock_manifest_folder(const std::filesystem::path& data_dir);

// The one lock around every load-change-save of the manifest: a process-wide
// mutex, then the folder's lock across processes. An unexpected failure (an
// exception) of a holder poisons it: from then on every attempt fails with
// "manifest_lock_poisoned".
class ManifestLock {
public:
    // Runs `fn` under the lock and returns what it returns; a poisoned lock
    // gives err("manifest_lock_poisoned") without running it. What `fn`
    // throws poisons the lock and is rethrown.
    template <class F>
    auto with(const std::filesystem::path& data_dir, F&& fn) -> decltype(fn()) {
        std::lock_guard lock(mu_);
        if (poisoned_) return err("manifest_lock_poisoned");
        auto folder = lock_manifest_folder(data_dir);
        if (!folder) return err(folder.take_error());
        try {
            return fn();
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }
    bool poisoned() const {
        std::lock_guard lock(mu_);
        return poisoned_;
    }

private:
    mutable std::mutex mu_;
    bool poisoned_ = false;
};
ManifestLock& manifest_lock();

// First failing rule wins: "identifier_empty", "identifier_contains_colon"
// (profile, provider, key name in that order), "identifier_too_long" (128,
// 64, 64 bytes), "key_name_unprintable" (a key-name byte outside 0x20-0x7E).
// Whether `entry` is the key `key_name` of `provider_id` for `profile_id`.
bool same_triple(const records::KeyManifestEntry& entry, std::string_view profile_id, std::string_view provider_id,
                 std::string_view key_name);

Status<> validate_key_identifiers(std::string_view profile_id, std::string_view provider_id, std::string_view key_name);

// The secret of one key, read from the secret store; the manifest is not
// consulted. Errors: the identifier rules, then secret_get_error_text
// ("secret_get_failed:No matching entry found in secure storage", ...).
Result<SecretText> get_provider_key(std::string_view profile_id, std::string_view provider_id,
                                    std::string_view key_name);

// The profile's active-key references in manifest order ("identifier_empty"
// for an empty profile id). Takes no lock.
Result<std::vector<records::ActiveKeyRef>> list_active_keys(const std::filesystem::path& data_dir,
                                                            std::string_view profile_id);

// Stores a probe's outcome and the current time in the key's entry under the
// lock; the updated entry, or "entry_not_found" (nothing written).
Result<records::KeyManifestEntry> record_key_validation(const std::filesystem::path& data_dir,
                                                        std::string_view profile_id, std::string_view provider_id,
                                                        std::string_view key_name, records::KeyValidationStatus status);

// Drops every reference equal to the triple; the others keep their order.
void remove_active_refs(records::KeyManifest& manifest, std::string_view profile_id, std::string_view provider_id,
                        std::string_view key_name);

}  // namespace ormalux::services::provider_keys
