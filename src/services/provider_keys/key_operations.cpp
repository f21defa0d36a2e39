/*
 * Keeps the key manifest and the secret store in step and records changes for audit. A change runs
 * as one block under the manifest lock: load the manifest, check it, edit that copy in memory,
 * touch the secret store where needed and save. The functions share no state but the files and the
 * store, so an early return before the save leaves the manifest file as it was. Sealing follows
 * once the block has returned successfully. Listing and reading a secret take no lock here. Entry
 * and secret are ordered so that an interruption leaves an entry without a secret, which pruning
 * can find.
 */
#include "services/provider_keys/key_operations.h"

#include <cstdio>

#include "audit/seal.h"
#include "services/provider_keys/key_secrets.h"
#include "services/provider_keys/manifest.h"
#include "util/clock.h"
#include "util/hash.h"

namespace ormalux::services::provider_keys {
namespace fs = std::filesystem;
using records::ActiveKeyRef;
using records::KeyManifest;
using records::KeyManifestEntry;

namespace {

// The payload text of a key seal: the three parts joined by ":".
std::string joined(std::string_view a, std::string_view b, std::string_view c) {
    // For "p1", "acme" and "main" the result is "p1:acme:main". The order is part of the hashed
    // payload, so swapping two parts gives a different hash for the same key.
    std::string out(a);
    out += ':';
    out += b;
    out += ':';
    out += c;
    return out;
}

// The provider id and the payload go in only as SHA-256 hashes, the profile id as given. Without a
// provider id route_model_hash stays unset, which the prune seal uses because its payload can span
// several providers. Nothing is returned, so a caller cannot make its own result depend on the
// seal.
void seal(const fs::path& data_dir, std::string_view event_type, std::string_view profile_id,
          std::optional<std::string_view> provider_id, std::string_view payload, std::string_view risk_tier) {
    AuditSealRequest request;
    request.event_type = std::string(event_type);
    request.profile_id = std::string(profile_id);
    if (provider_id) request.route_model_hash = sha256_hex(*provider_id);
    request.payload_hash = audit_payload_hash(payload);
    request.risk_tier = std::string(risk_tier);
    request.approved = true;
    audit::seal_audit_event_quietly(data_dir, request);
}

// Looks the secret of one of the profile's entries up and drops it at once:
// only whether the store has it matters.
Status<SecretStoreError> look_up_secret(SecretBackend& backend, std::string_view profile, const KeyManifestEntry& e) {
    // ORMA_TRY passes the store's error on with its kind intact, which the callers need to tell a
    // missing secret from an unreadable one.
    ORMA_TRY(backend.read(credential_target_name(profile, e.provider_id, e.key_name)));
    return Unit{};
}

// A successful lookup has no error to inspect, so that is tested first. A ReadFailed, as from a
// locked keyring, answers false here.
bool is_not_found(const Status<SecretStoreError>& found) {
    return !found && found.error().kind == SecretStoreError::Kind::NotFound;
}

}  // namespace

// The bytes are hashed as they stand, so the same identifiers give the same hash each time and a
// seal can be matched by joining and hashing the known names again.
std::string audit_payload_hash(std::string_view text) { return sha256_hex(text); }

Result<KeyManifestEntry> provider_key_set(const fs::path& data_dir, const records::ProviderKeySetRequest& r) {
    ORMA_TRY(validate_key_identifiers(r.profile_id, r.provider_id, r.key_name));
    // Caught here so that the page gets "key_value_empty"; check_write further down would turn the
    // same input into "secret_set_failed:empty_secret".
    if (r.secret.empty()) return err("key_value_empty");
    // The lock is held until the secret is written, not just until the manifest is saved.
    // Otherwise a prune could run between the two steps, find no secret and drop the new entry.
    auto added = manifest_lock().with(data_dir, [&]() -> Result<KeyManifestEntry> {
        ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest_for_change(data_dir));
        size_t same_provider = 0;
        for (const auto& e : manifest.entries) {
            // A duplicate is answered before the limit is looked at: with four keys stored,
            // setting one of those names again gives "duplicate_key_name", not "max_keys_reached".
            if (same_triple(e, r.profile_id, r.provider_id, r.key_name)) return err("duplicate_key_name");
            if (e.profile_id == r.profile_id && e.provider_id == r.provider_id) ++same_provider;
        }
        // The count covers the keys already stored, without the new one: at 3 the new key becomes
        // the fourth, at 4 it is refused.
        if (same_provider >= kMaxKeysPerProvider) return err("max_keys_reached");
        std::string target = credential_target_name(r.profile_id, r.provider_id, r.key_name);
        // Checked before the save, so a secret the store would refuse for its size costs no write
        // and no rollback. A secret of 2,561 bytes ends here with
        // "secret_set_failed:secret_too_long" and the manifest file untouched.
        if (auto valid = SecretBackend::check_write(target, r.secret); !valid)
            return err(secret_set_error_text(valid.error()));
        // A clock set before 1970 would give a negative time, which is stored as 0.
        KeyManifestEntry entry{r.profile_id, r.provider_id,
                               r.key_name,   std::max<int64_t>(now_ms(), 0),
                               std::nullopt, records::KeyValidationStatus::unknown};
        manifest.entries.push_back(entry);
        // The entry is saved before its secret is written: a process killed
        // between the two leaves an entry without a secret, which the list
        // shows and pruning drops, never a secret that no entry names.
        ORMA_TRY(save_key_manifest(data_dir, manifest));
        if (auto written = secret_backend().write(target, r.secret); !written) {
            // The new entry was appended last and the manifest has not changed since, so dropping
            // the last element removes exactly that entry.
            manifest.entries.pop_back();
            // Should this save fail too, the entry stays without a secret,
            // which pruning drops; the answer is the refused write either way.
            (void)save_key_manifest(data_dir, manifest);
            return err(secret_set_error_text(written.error()));
        }
        return entry;
    });
    // A failed set returns here, so only keys that were really stored are sealed.
    if (!added) return added;
    seal(data_dir, "audit.provider.key_added", r.profile_id, r.provider_id,
         joined(r.profile_id, r.provider_id, r.key_name), "medium");
    return added;
}

Status<> provider_key_remove(const fs::path& data_dir, const records::ProviderKeyRemoveRequest& r) {
    ORMA_TRY(validate_key_identifiers(r.profile_id, r.provider_id, r.key_name));
    auto removed = manifest_lock().with(data_dir, [&]() -> Status<> {
        ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest_for_change(data_dir));
        // The size from before the erase shows whether anything matched. If not, the function
        // returns before the secret store is asked to delete anything.
        size_t before = manifest.entries.size();
        std::erase_if(manifest.entries, [&](const KeyManifestEntry& e) {
            return same_triple(e, r.profile_id, r.provider_id, r.key_name);
        });
        if (manifest.entries.size() == before) return err("entry_not_found");
        // Changes only the loaded copy, like the erase above. Without it the saved manifest could
        // keep an active reference to a key that has no entry.
        remove_active_refs(manifest, r.profile_id, r.provider_id, r.key_name);
        // The secret goes before its entry, as a set writes the entry first:
        // a process killed between the two, or a save that fails, leaves an
        // entry without a secret, which the list shows and pruning drops,
        // never a secret that no entry names. A refused delete changes
        // nothing, so the user can try again.
        auto deleted = secret_backend().remove(credential_target_name(r.profile_id, r.provider_id, r.key_name));
        // NotFound counts as done, so an entry whose secret has already gone can still be removed.
        // Other kinds return before the save, and the file keeps both the entry and its active
        // reference.
        if (!deleted && deleted.error().kind != SecretStoreError::Kind::NotFound)
            return err(display_text(deleted.error()));
        return save_key_manifest(data_dir, manifest);
    });
    if (!removed) return removed;
    // Reached only when the secret is gone and the manifest without the entry has been saved.
    seal(data_dir, "audit.provider.key_removed", r.profile_id, r.provider_id,
         joined(r.profile_id, r.provider_id, r.key_name), "medium");
    return ok_status();
}

Result<std::optional<ActiveKeyRef>> provider_key_active_set(const fs::path& data_dir,
                                                            const records::ProviderKeyActiveSetRequest& r) {
    // An absent key name and an empty one both mean clearing, so below this point *r.key_name is
    // read only when clearing is false.
    const bool clearing = !r.key_name || r.key_name->empty();
    if (clearing) {
        // With no key name to validate, clearing checks only that the two other identifiers are
        // not empty.
        if (r.profile_id.empty() || r.provider_id.empty()) return err("identifier_empty");
    } else if (auto valid = validate_key_identifiers(r.profile_id, r.provider_id, *r.key_name); !valid) {
        return err(valid.error());
    }
    auto changed = manifest_lock().with(data_dir, [&]() -> Result<std::optional<ActiveKeyRef>> {
        ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest_for_change(data_dir));
        // A reference may only be made to a stored entry. Clearing skips this check, so it also
        // works when the provider's entries are gone.
        if (!clearing) {
            bool exists = false;
            for (const auto& e : manifest.entries)
                exists = exists || same_triple(e, r.profile_id, r.provider_id, *r.key_name);
            if (!exists) return err("entry_not_found");
        }
        size_t before = manifest.active_keys.size();
        // Drops all references of this profile and provider, not just the first, so that after the
        // append below exactly one is left.
        std::erase_if(manifest.active_keys, [&](const ActiveKeyRef& a) {
            return a.profile_id == r.profile_id && a.provider_id == r.provider_id;
        });
        std::optional<ActiveKeyRef> set;
        if (!clearing) {
            set = ActiveKeyRef{r.profile_id, r.provider_id, *r.key_name};
            manifest.active_keys.push_back(*set);
        }
        // The size alone cannot tell whether a set changed something: replacing a reference goes
        // from 3 to 2 and back to 3. So a set is saved regardless, while a clear is saved only
        // when the erase shortened the list.
        if (!clearing || manifest.active_keys.size() != before) ORMA_TRY(save_key_manifest(data_dir, manifest));
        return set;
    });
    if (!changed) return changed;
    // An absent name is sealed as "p1:acme:(cleared)"; a name given as "" leaves the third part
    // empty, as "p1:acme:".
    std::string_view third = r.key_name ? std::string_view(*r.key_name) : std::string_view("(cleared)");
    seal(data_dir, "audit.provider.active_key_set", r.profile_id, r.provider_id,
         joined(r.profile_id, r.provider_id, third), "low");
    return changed;
}

Result<records::ProviderKeyListStatus> provider_key_list_status(const fs::path& data_dir,
                                                                const records::ProviderKeyListRequest& r) {
    if (r.profile_id.empty()) return err("identifier_empty");
    ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest(data_dir));
    records::ProviderKeyListStatus status;
    // The entries are moved out, which is fine because the loaded manifest is local and its
    // entries are not read again.
    for (auto& e : manifest.entries)
        if (e.profile_id == r.profile_id) status.entries.push_back(std::move(e));
    ORMA_ASSIGN_OR_RETURN(auto active, list_active_keys(data_dir, r.profile_id));
    status.active_keys = std::move(active);
    return status;
}

Result<std::vector<std::string>> provider_key_missing_secrets(const fs::path& data_dir,
                                                              const records::ProviderKeyListRequest& r) {
    if (r.profile_id.empty()) return err("identifier_empty");
    ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest(data_dir));
    SecretBackend backend = secret_backend();
    std::vector<std::string> missing;
    // The profile is compared first, so secrets of other profiles are not looked up. An entry of
    // provider "acme" with key "main" is reported as "acme/main".
    for (const auto& e : manifest.entries)
        if (e.profile_id == r.profile_id && is_not_found(look_up_secret(backend, r.profile_id, e)))
            missing.push_back(e.provider_id + "/" + e.key_name);
    return missing;
}

Result<records::PruneReport> prune_orphan_entries(const fs::path& data_dir, std::string_view profile) {
    if (profile.empty()) return err("identifier_empty");
    // Holding the lock during the lookups matters: provider_key_set saves its entry before the
    // secret but keeps the same lock until both are done, so a key in the middle of being added is
    // not taken for an orphan.
    return manifest_lock().with(data_dir, [&]() -> Result<records::PruneReport> {
        ORMA_ASSIGN_OR_RETURN(auto manifest, load_key_manifest_for_change(data_dir));
        records::PruneReport report;
        // Orphans are collected first and erased after the loop, since erasing while iterating
        // over the entries would invalidate the loop.
        std::vector<std::pair<std::string, std::string>> orphans;  // provider, key name
        SecretBackend backend = secret_backend();
        for (const auto& e : manifest.entries) {
            if (e.profile_id != profile) continue;
            // Each entry of the profile ends up either kept or an orphan, so checked equals kept
            // plus the number of orphans.
            ++report.checked;
            auto secret = look_up_secret(backend, profile, e);
            if (secret) {
                ++report.kept;
            } else if (is_not_found(secret)) {
                orphans.emplace_back(e.provider_id, e.key_name);
            } else {
                // Only a definite NotFound may cost an entry. If an unreadable secret counted as
                // missing, pruning with a locked keyring would drop the profile's entries although
                // their secrets still exist.
                ++report.kept;
                std::fprintf(stderr, "[prune] keeping entry %s/%s -- vault probe returned non-NotFound error: %s\n",
                             e.provider_id.c_str(), e.key_name.c_str(), display_text(secret.error()).c_str());
            }
        }
        // With nothing to drop, the file is not rewritten and the summary line is not printed.
        if (orphans.empty()) return report;
        std::erase_if(manifest.entries, [&](const KeyManifestEntry& e) {
            // The orphan pairs carry no profile, so without this test another profile's entry with
            // the same provider and key name would be erased too.
            if (e.profile_id != profile) return false;
            for (const auto& [provider, key] : orphans)
                if (e.provider_id == provider && e.key_name == key) return true;
            return false;
        });
        for (const auto& [provider, key] : orphans) remove_active_refs(manifest, profile, provider, key);
        ORMA_TRY(save_key_manifest(data_dir, manifest));
        // Filled in only after the save, so a failed save answers its error and no report names
        // entries that are still in the file.
        for (const auto& [provider, key] : orphans) report.pruned.push_back(provider + "/" + key);
        // The profile is a string_view, which need not end in a zero byte, so its length is passed
        // with %.*s. Five entries with two orphans print checked=5 pruned=2 kept=3.
        std::fprintf(stderr, "[prune] profile=%.*s checked=%llu pruned=%zu kept=%llu\n",
                     static_cast<int>(profile.size()), profile.data(), static_cast<unsigned long long>(report.checked),
                     report.pruned.size(), static_cast<unsigned long long>(report.kept));
        return report;
    });
}

Result<records::PruneReport> provider_key_prune_orphans(const fs::path& data_dir,
                                                        const records::ProviderKeyPruneOrphansRequest& r) {
    auto report = prune_orphan_entries(data_dir, r.profile_id);
    // A prune that failed or dropped nothing changed no entry and is not sealed.
    if (report && !report->pruned.empty()) {
        // Two pruned keys of profile "p1" give "p1:acme/main,acme/spare", in manifest order,
        // hashed as one payload.
        std::string payload = r.profile_id + ":";
        for (size_t i = 0; i < report->pruned.size(); ++i) {
            if (i) payload += ',';
            payload += report->pruned[i];
        }
        seal(data_dir, "audit.provider.manifest_pruned", r.profile_id, std::nullopt, payload, "low");
    }
    return report;
}

Result<ActiveSecret, ActiveSecretError> get_active_secret(const fs::path& data_dir, std::string_view profile,
                                                          std::string_view provider) {
    using Step = ActiveSecretError::Step;
    auto refs = list_active_keys(data_dir, profile);
    if (!refs) return Err{ActiveSecretError{Step::ListActiveKeys, refs.error()}};
    // The first reference of the provider decides the result. If its secret cannot be read, the
    // function returns that error instead of trying a later reference; NoActiveKey is left for the
    // case that no reference matched.
    for (const auto& ref : *refs) {
        if (ref.provider_id != provider) continue;
        auto secret = get_provider_key(profile, provider, ref.key_name);
        if (!secret) return Err{ActiveSecretError{Step::GetProviderKey, secret.error()}};
        return ActiveSecret{std::string(provider), ref.key_name, std::move(*secret)};
    }
    return Err{ActiveSecretError{Step::NoActiveKey, "no_active_key_for_provider"}};
}

}  // namespace ormalux::services::provider_keys
