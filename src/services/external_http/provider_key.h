#pragma once
// The key of a provider call: the secret of the profile's active key for the
// provider, found through the key manifest. Every failure is a not_configured
// AdapterError, and no request is made without a key.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/external_chat.h"
#include "records/provider_manifests.h"
#include "util/result.h"

namespace ormalux::services::external_http {

// The two reads of the key manifest and the secret store a client needs.
struct KeyLookup {
    // The profile's active-key references in manifest order, or an error text.
    std::function<Result<std::vector<records::ActiveKeyRef>>(const std::filesystem::path& data_dir,
                                                             std::string_view profile_id)>
        list_active_keys;
    // The secret of one key, or an error text.
    std::function<Result<std::string>(std::string_view profile_id, std::string_view provider_id,
                                      std::string_view key_name)>
        get_provider_key;
};

// The product's lookup: the key manifest in the data folder and the secret store.
KeyLookup manifest_key_lookup();

// The secret of the first active-key reference of the profile for the
// provider. Failures, all not_configured for `provider_id`:
//   "list_active_keys failed: <text>", "no active key for <missing_name>",
//   "get_provider_key failed: <text>".
Result<std::string, records::AdapterError> resolve_provider_key(const KeyLookup& keys,
                                                                const std::filesystem::path& data_dir,
                                                                std::string_view profile_id,
                                                                std::string_view provider_id,
                                                                std::string_view missing_name);

}  // namespace ormalux::services::external_http
