/*
 * Loads, edits and saves the JSON record of stored provider keys, and reads the keys themselves
 * from a separate secret store. Plain readers go through load_key_manifest. A change runs inside
 * manifest_lock().with, which takes the process mutex and then the folder lock; there it loads
 * with load_key_manifest_for_change, edits the copy in memory and ends in save_key_manifest. An
 * edit that is not saved before the lock is released is lost, since nothing keeps the manifest
 * between calls.
 */
#include "services/provider_keys/manifest.h"

#include <system_error>

#include "records/json/record.h"
#include "services/provider_keys/key_secrets.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/utf8.h"
#include "vault/vault_layout.h"

namespace ormalux::services::provider_keys {
namespace fs = std::filesystem;
using records::ActiveKeyRef;
using records::KeyManifest;
using records::KeyManifestEntry;

namespace {

constexpr std::string_view kManifestName = "provider-keys-manifest.json";

struct LoadError {
    bool parse = false;  // the file exists but holds no manifest
    std::string text;
};

// Shared by both public loaders, which differ only in what they do when parse is set.
Result<KeyManifest, LoadError> load(const fs::path& data_dir) {
    auto path = key_manifest_path(data_dir);
    if (!path) return Err{LoadError{false, path.error()}};
    std::error_code ec;
    if (!fs::exists(fs::status(*path, ec)) || ec) return KeyManifest{};
    auto text = read_file(*path);
    if (!text) return Err{LoadError{false, "manifest_read_failed:" + text.error()}};
    // Bad UTF-8 counts as a read failure, with parse left false, so load_key_manifest_for_change
    // does not move such a file aside.
    if (!is_valid_utf8(*text)) return Err{LoadError{false, "manifest_read_failed:stream did not contain valid UTF-8"}};
    // Must come before the parse: empty text is not valid JSON, and the file would otherwise be
    // reported as corrupt and renamed.
    if (text->empty()) return KeyManifest{};
    auto manifest = json::from_text<KeyManifest>(*text);
    if (!manifest) return Err{LoadError{true, "manifest_parse_failed:" + manifest.error()}};
    return std::move(*manifest);
}

}  // namespace

bool same_triple(const KeyManifestEntry& e, std::string_view profile, std::string_view provider, std::string_view key) {
    return e.profile_id == profile && e.provider_id == provider && e.key_name == key;
}

Result<fs::path> key_manifest_path(const fs::path& data_dir) {
    if (data_dir.empty()) return err(std::string(kNoDataRoot));
    fs::path dir = vault::vault_dir(data_dir);
    std::error_code ec;
    // Loading passes through here too, so even a plain read can create the vault folder.
    if (!fs::is_directory(fs::status(dir, ec))) {
        create_private_directories(dir, ec);
        if (ec) return err("vault_dir_create_failed:" + ec.message());
    }
    return dir / kManifestName;
}

Result<KeyManifest> load_key_manifest(const fs::path& data_dir) {
    auto loaded = load(data_dir);
    if (!loaded) return err(loaded.take_error().text);
    return std::move(*loaded);
}

Result<KeyManifest> load_key_manifest_for_change(const fs::path& data_dir) {
    auto loaded = load(data_dir);
    if (loaded) return std::move(*loaded);
    LoadError e = loaded.take_error();
    if (e.parse) {
        // Set aside, never overwritten: the bytes may still be repaired by hand.
        fs::path path = vault::vault_dir(data_dir) / kManifestName;
        fs::path aside = path;
        // Appending with += rather than / keeps the new name in the same folder, so the rename
        // stays within one directory.
        aside += ".corrupt-" + std::to_string(now_ms());
        std::error_code ec;
        // The outcome in ec is not reported: the caller gets the parse error either way, and if
        // the rename failed the next change meets the same file again.
        fs::rename(path, aside, ec);
    }
    return err(std::move(e.text));
}

// Call it under manifest_lock() with a manifest loaded under that same lock; saving an older copy
// would undo changes made in between.
Status<> save_key_manifest(const fs::path& data_dir, const KeyManifest& manifest) {
    ORMA_ASSIGN_OR_RETURN(auto path, key_manifest_path(data_dir));
    auto written = write_file_atomic_steps(path, json::write_indented(manifest));
    if (!written) {
        const AtomicWriteError& e = written.error();
        return err((e.at_rename ? "manifest_rename_failed:" : "manifest_tmp_write_failed:") + e.message);
    }
    return ok_status();
}

Result<UniqueFd> lock_manifest_folder(const fs::path& data_dir) {
    // Resolving the path first also creates the vault folder, so there is something to lock on
    // first use.
    ORMA_ASSIGN_OR_RETURN(auto path, key_manifest_path(data_dir));
    auto held = lock_file_for_rewrite(path);
    ORMA_TRY_WITH(held, "manifest_lock_failed:");
    return std::move(*held);
}

// A function-local static gives the whole process one lock, built on first use. Its mutex is not
// recursive, so code running inside with() must not call with() again.
ManifestLock& manifest_lock() {
    static ManifestLock lock;
    return lock;
}

Status<> validate_key_identifiers(std::string_view profile, std::string_view provider, std::string_view key) {
    if (profile.empty() || provider.empty() || key.empty()) return err("identifier_empty");
    // With no colon in any part, text that joins the three with colons, such as the audit payload
    // in validation.cpp, can be split in only one way.
    for (std::string_view id : {profile, provider, key})
        if (id.find(':') != std::string_view::npos) return err("identifier_contains_colon");
    if (profile.size() > kMaxProfileIdBytes || provider.size() > kMaxProviderIdBytes || key.size() > kMaxKeyNameBytes)
        return err("identifier_too_long");
    // Only the key name is held to printable ASCII. A space (0x20) passes, while an accented
    // letter fails because its UTF-8 bytes lie above 0x7E.
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return err("key_name_unprintable");
    return ok_status();
}

Result<SecretText> get_provider_key(std::string_view profile, std::string_view provider, std::string_view key) {
    ORMA_TRY(validate_key_identifiers(profile, provider, key));
    auto secret = secret_backend().read(credential_target_name(profile, provider, key));
    if (!secret) return err(secret_get_error_text(secret.error()));
    return std::move(*secret);
}

Result<std::vector<ActiveKeyRef>> list_active_keys(const fs::path& data_dir, std::string_view profile) {
    if (profile.empty()) return err("identifier_empty");
    ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest(data_dir));
    std::vector<ActiveKeyRef> refs;
    // The references can be moved out because this manifest is a private copy that is dropped on
    // return. A profile with no active key gives an empty list, not an error.
    for (auto& ref : manifest.active_keys)
        if (ref.profile_id == profile) refs.push_back(std::move(ref));
    return refs;
}

Result<KeyManifestEntry> record_key_validation(const fs::path& data_dir, std::string_view profile,
                                               std::string_view provider, std::string_view key,
                                               records::KeyValidationStatus status) {
    ORMA_TRY(validate_key_identifiers(profile, provider, key));
    return manifest_lock().with(data_dir, [&]() -> Result<KeyManifestEntry> {
        ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest_for_change(data_dir));
        // A clock set before 1970 is stored as 0, never as a negative time.
        int64_t now = std::max<int64_t>(now_ms(), 0);
        for (auto& entry : manifest.entries) {
            if (!same_triple(entry, profile, provider, key)) continue;
            entry.last_validated_at_ms = now;
            entry.last_validation_status = status;
            // Copied before the save and returned only after it succeeds, so a caller never sees
            // an update that did not reach the disk.
            KeyManifestEntry updated = entry;
            ORMA_TRY(save_key_manifest(data_dir, manifest));
            return updated;
        }
        // An error returned from here leaves the lock usable; only an exception poisons it.
        return err("entry_not_found");
    });
}

// Edits the manifest in memory only; the caller saves it, under the same lock as the load.
void remove_active_refs(KeyManifest& manifest, std::string_view profile, std::string_view provider,
                        std::string_view key) {
    std::erase_if(manifest.active_keys, [&](const ActiveKeyRef& r) {
        return r.profile_id == profile && r.provider_id == provider && r.key_name == key;
    });
}

}  // namespace ormalux::services::provider_keys
