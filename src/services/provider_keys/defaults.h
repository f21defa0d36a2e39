#pragma once
// Each profile's default choices for the external providers (a global chat
// model, a global search provider, a model per chat provider), kept for the
// page in vault/provider-defaults-manifest.json. The core never consults
// them. The file is loaded once into the host's cache (DefaultsCache); every
// change writes the whole cache back (temporary file, fsync, rename) and takes
// effect in the cache only once that write has succeeded.
//
// Errors: "appdata_env_var_missing" (the data folder is unknown),
// "vault_create_failed:{}", "defaults_read_failed:{}",
// "defaults_parse_failed:{}", "defaults_tmp_write_failed:{}",
// "defaults_rename_failed:{}", "defaults_cache_poisoned", and for the global
// change "unknown_scope:{}", "invalid_chat_selection:{}",
// "invalid_search_selection:{}".
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "records/provider_manifests.h"
#include "util/result.h"

namespace ormalux::services::provider_keys {

// The loaded manifest, held by the host: loaded once, then the truth until
// the host ends. It remembers the data folder it was loaded from, so a
// command for another folder loads that one instead.
class DefaultsCache {
public:
    // Runs `work` on the loaded manifest under the lock. With `for_change`, a
    // file that does not parse is set aside before its error is answered.
    template <class F>
    auto with(const std::filesystem::path& data_dir, bool for_change, F&& work)
        -> decltype(work(std::declval<records::ProviderDefaultsManifest&>())) {
        std::lock_guard lock(mu_);
        if (poisoned_) return err("defaults_cache_poisoned");
        try {
            if (!manifest_ || loaded_from_ != data_dir) {
                manifest_.reset();
                auto loaded = load(data_dir, for_change);
                if (!loaded) return err(loaded.take_error());
                manifest_ = std::move(*loaded);
                loaded_from_ = data_dir;
            }
            return work(*manifest_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    static Result<records::ProviderDefaultsManifest> load(const std::filesystem::path& data_dir, bool for_change);

    std::mutex mu_;
    std::optional<records::ProviderDefaultsManifest> manifest_;
    std::filesystem::path loaded_from_;
    bool poisoned_ = false;
};

// <data_dir>/vault/provider-defaults-manifest.json; creates the vault folder.
Result<std::filesystem::path> defaults_manifest_path(const std::filesystem::path& data_dir);
Status<> save_defaults_manifest(const std::filesystem::path& data_dir, const records::ProviderDefaultsManifest& m);

// The profile's entry; a profile without one gets a fresh, empty entry that
// is not stored.
Result<records::ProviderDefaultsEntry> provider_defaults_read(DefaultsCache& cache,
                                                              const std::filesystem::path& data_dir,
                                                              std::string_view profile_id);
// Checks scope and selection before anything is loaded, then replaces the
// scope's choice (none clears it) and sets schemaVersion 2.
Result<records::ProviderDefaultsEntry> provider_defaults_set_global(
    DefaultsCache& cache, const std::filesystem::path& data_dir,
    const records::ProviderDefaultsSetGlobalRequest& request);
// Drops every item of the provider, then appends {providerId, modelId} when a
// model is given. schemaVersion stays as loaded.
Result<records::ProviderDefaultsEntry> provider_defaults_set_per_provider(
    DefaultsCache& cache, const std::filesystem::path& data_dir,
    const records::ProviderDefaultsSetPerProviderRequest& request);

}  // namespace ormalux::services::provider_keys
