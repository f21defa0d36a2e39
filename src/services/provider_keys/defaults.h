#pragma once
// Each profile's default choices for the external providers (a global chat
// model, a global search provider, a model per chat provider), kept for the
// page in vault/provider-defaults-manifest.json. The core never consults
// them. The file is loaded once into a process-wide cache; every change
// writes the whole cache back (temporary file, fsync, rename) and takes
// effect in the cache only once that write has succeeded.
//
// Errors: "appdata_env_var_missing" (the data folder is unknown),
// "vault_create_failed:{}", "defaults_read_failed:{}",
// "defaults_parse_failed:{}", "defaults_tmp_write_failed:{}",
// "defaults_rename_failed:{}", "defaults_cache_poisoned", and for the global
// change "unknown_scope:{}", "invalid_chat_selection:{}",
// "invalid_search_selection:{}".
#include <filesystem>
#include <string_view>

#include "records/provider_manifests.h"
#include "util/result.h"

namespace ormalux::services::provider_keys {

// <data_dir>/vault/provider-defaults-manifest.json; creates the vault folder.
Result<std::filesystem::path> defaults_manifest_path(const std::filesystem::path& data_dir);
Status<> save_defaults_manifest(const std::filesystem::path& data_dir, const records::ProviderDefaultsManifest& m);

// The profile's entry; a profile without one gets a fresh, empty entry that
// is not stored.
Result<records::ProviderDefaultsEntry> provider_defaults_read(const std::filesystem::path& data_dir,
                                                              std::string_view profile_id);
// Checks scope and selection before anything is loaded, then replaces the
// scope's choice (none clears it) and sets schemaVersion 2.
Result<records::ProviderDefaultsEntry> provider_defaults_set_global(
    const std::filesystem::path& data_dir, const records::ProviderDefaultsSetGlobalRequest& request);
// Drops every item of the provider, then appends {providerId, modelId} when a
// model is given. schemaVersion stays as loaded.
Result<records::ProviderDefaultsEntry> provider_defaults_set_per_provider(
    const std::filesystem::path& data_dir, const records::ProviderDefaultsSetPerProviderRequest& request);

// Empties the cache, so the next command loads the file again (tests).
void reset_defaults_cache_for_tests();

}  // namespace ormalux::services::provider_keys
