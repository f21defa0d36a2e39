/*
 * Gets the secret for a provider call in two reads through a KeyLookup: the profile's active keys,
 * then the secret of the first one that belongs to the provider. An error text from either read is
 * wrapped, with the read's name in front, as a not_configured error.
 */
#include "services/external_http/provider_key.h"

#include "services/external_http/provider_errors.h"
#include "services/provider_keys/manifest.h"

namespace ormalux::services::external_http {

// Neither function captures anything, so the returned KeyLookup can be copied and kept freely.
KeyLookup manifest_key_lookup() {
    KeyLookup k;
    k.list_active_keys = [](const std::filesystem::path& data_dir, std::string_view profile_id) {
        return provider_keys::list_active_keys(data_dir, profile_id);
    };
    k.get_provider_key = [](std::string_view profile_id, std::string_view provider_id,
                            std::string_view key_name) -> Result<std::string> {
        ORMA_ASSIGN_OR_RETURN(auto secret, provider_keys::get_provider_key(profile_id, provider_id, key_name));
        // The view belongs to `secret`, which ends with this call, so the caller gets its own
        // string.
        return std::string(secret.view());
    };
    return k;
}

Result<std::string, records::AdapterError> resolve_provider_key(const KeyLookup& keys,
                                                                const std::filesystem::path& data_dir,
                                                                std::string_view profile_id,
                                                                std::string_view provider_id,
                                                                std::string_view missing_name) {
    auto refs = keys.list_active_keys(data_dir, profile_id);
    if (!refs) return Err{not_configured_error(provider_id, "list_active_keys failed: " + refs.error())};
    for (const records::ActiveKeyRef& ref : *refs) {
        if (ref.provider_id != provider_id) continue;
        // The first match decides: if its secret can't be read the call fails, and later keys of
        // the same provider are not tried.
        auto secret = keys.get_provider_key(profile_id, provider_id, ref.key_name);
        if (!secret) return Err{not_configured_error(provider_id, "get_provider_key failed: " + secret.error())};
        return std::move(*secret);
    }
    return Err{not_configured_error(provider_id, "no active key for " + std::string(missing_name))};
}

}  // namespace ormalux::services::external_http
