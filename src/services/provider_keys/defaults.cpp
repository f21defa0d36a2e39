/*
 * Keeps each profile's default provider and model choices in one JSON manifest in the vault
 * folder, with a copy in memory behind DefaultsCache. Reads and changes both run inside
 * cache.with, which hands them the manifest. A change goes to the file before it goes to memory,
 * so the cache does not run ahead of the disk. Loading and saving both take the path from
 * defaults_manifest_path, which also creates the vault folder when it is missing.
 */
#include "services/provider_keys/defaults.h"

#include <system_error>

#include "records/json/record.h"
#include "util/clock.h"
#include "util/files.h"
#include "vault/vault_layout.h"

namespace ormalux::services::provider_keys {
namespace fs = std::filesystem;
using records::ProviderDefaultsEntry;
using records::ProviderDefaultsManifest;

namespace {

constexpr std::string_view kDefaultsName = "provider-defaults-manifest.json";

// The pointer leads into m.entries and holds only until an entry is added or the vector is
// replaced; null when the profile has no entry.
ProviderDefaultsEntry* find_entry(ProviderDefaultsManifest& m, std::string_view profile) {
    for (auto& e : m.entries)
        if (e.profile_id == profile) return &e;
    return nullptr;
}

ProviderDefaultsEntry& find_or_add_entry(ProviderDefaultsManifest& m, std::string_view profile) {
    if (auto* e = find_entry(m, profile)) return *e;
    // A new profile starts with no choices. The reference returned below is valid until the next
    // entry is added, so a `change` callback must not add entries while it uses it.
    m.entries.push_back(ProviderDefaultsEntry{std::string(profile), {}, {}});
    return m.entries.back();
}

// Applies `change` to a copy of the cached manifest, saves the copy, and only
// then makes it the cache: a failed save changes nothing.
template <class F>
Result<ProviderDefaultsEntry> change_defaults(DefaultsCache& cache, const fs::path& data_dir, std::string_view profile,
                                              F&& change) {
    return cache.with(data_dir, true, [&](ProviderDefaultsManifest& cached) -> Result<ProviderDefaultsEntry> {
        ProviderDefaultsManifest next = cached;
        change(next, find_or_add_entry(next, profile));
        ORMA_TRY(save_defaults_manifest(data_dir, next));
        cached = std::move(next);
        // Cannot be null: find_or_add_entry put the profile in before the save, and the callbacks
        // leave its id alone. The caller gets a copy, not a reference into the cache.
        return *find_entry(cached, profile);
    });
}

}  // namespace

Result<ProviderDefaultsManifest> DefaultsCache::load(const fs::path& data_dir, bool for_change) {
    ORMA_ASSIGN_OR_RETURN(auto path, defaults_manifest_path(data_dir));
    std::error_code ec;
    // No manifest yet is the normal first state and gives an empty one. A status that cannot be
    // read is treated the same way.
    if (!fs::exists(fs::status(path, ec)) || ec) return ProviderDefaultsManifest{};
    auto bytes = read_file(path);
    ORMA_TRY_WITH(bytes, "defaults_read_failed:");
    auto parsed = json::from_text<ProviderDefaultsManifest>(*bytes);
    if (!parsed) {
        // A read leaves the unreadable file where it is. In both cases this call fails with the
        // parse error, even when the file was moved away.
        if (for_change) {
            // Set aside, never overwritten: the next change starts afresh
            // and the old bytes stay for repair.
            fs::path aside = path;
            // The time in the name keeps files set aside at different moments apart. A failed
            // rename is not reported; the file then stays in place.
            aside += ".corrupt-" + std::to_string(now_ms());
            fs::rename(path, aside, ec);
        }
        return err("defaults_parse_failed:" + parsed.error());
    }
    return std::move(*parsed);
}

Result<fs::path> defaults_manifest_path(const fs::path& data_dir) {
    if (data_dir.empty()) return err("appdata_env_var_missing");
    fs::path dir = vault::vault_dir(data_dir);
    std::error_code ec;
    // Loading comes through here too, so a mere read can create the folder, though not the
    // manifest.
    if (!fs::is_directory(fs::status(dir, ec))) {
        create_private_directories(dir, ec);
        if (ec) return err("vault_create_failed:" + ec.message());
    }
    return dir / kDefaultsName;
}

Status<> save_defaults_manifest(const fs::path& data_dir, const ProviderDefaultsManifest& m) {
    ORMA_ASSIGN_OR_RETURN(auto path, defaults_manifest_path(data_dir));
    auto written = write_file_atomic_steps(path, json::write_indented(m));
    if (!written) {
        // The writer tells which step failed, and the error's prefix passes that on: the temporary
        // file or the rename.
        const AtomicWriteError& e = written.error();
        return err((e.at_rename ? "defaults_rename_failed:" : "defaults_tmp_write_failed:") + e.message);
    }
    return ok_status();
}

Result<ProviderDefaultsEntry> provider_defaults_read(DefaultsCache& cache, const fs::path& data_dir,
                                                     std::string_view profile) {
    return cache.with(data_dir, false, [&](ProviderDefaultsManifest& m) -> Result<ProviderDefaultsEntry> {
        if (auto* e = find_entry(m, profile)) return *e;
        // An unknown profile reads as an empty entry that is not added to the manifest, so reading
        // saves nothing.
        return ProviderDefaultsEntry{std::string(profile), {}, {}};
    });
}

Result<ProviderDefaultsEntry> provider_defaults_set_global(DefaultsCache& cache, const fs::path& data_dir,
                                                           const records::ProviderDefaultsSetGlobalRequest& r) {
    // Done before the cache is entered, so a request refused here touches neither memory nor file.
    ORMA_ASSIGN_OR_RETURN(auto scoped, records::scoped_global_default_from_request(r));
    return change_defaults(cache, data_dir, r.profile_id, [&](ProviderDefaultsManifest& m, ProviderDefaultsEntry& e) {
        // Set by global changes only; a per-provider change leaves the version as it was loaded.
        m.schema_version = 2;
        records::apply_scoped_global_default(e.global_default, scoped);
    });
}

Result<ProviderDefaultsEntry> provider_defaults_set_per_provider(
    DefaultsCache& cache, const fs::path& data_dir, const records::ProviderDefaultsSetPerProviderRequest& r) {
    return change_defaults(cache, data_dir, r.profile_id, [&](ProviderDefaultsManifest&, ProviderDefaultsEntry& e) {
        // Removing first keeps one selection per provider, and a request without a model just
        // clears it. From [a:m1, b:m2], setting a to m3 gives [b:m2, a:m3]; setting a to none
        // gives [b:m2].
        std::erase_if(e.per_provider,
                      [&](const records::ProviderModelSelection& s) { return s.provider_id == r.provider_id; });
        if (r.model_id) e.per_provider.push_back({r.provider_id, *r.model_id});
    });
}

}  // namespace ormalux::services::provider_keys
