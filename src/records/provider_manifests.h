#pragma once
// The two provider files of the vault folder and the records inside them:
// the key manifest (metadata of stored API keys and the active key per
// provider; the secrets live in the credential store) and the defaults
// manifest (per profile the default chat model, search provider and model
// per provider), plus the requests of the three defaults commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::records {

enum class KeyValidationStatus { unknown, reachable, auth_failed, unreachable };

struct KeyManifestEntry {
    std::string profileId;
    std::string providerId;
    std::string keyName;
    int64_t createdAtMs = 0;
    std::optional<int64_t> lastValidatedAtMs;
    KeyValidationStatus lastValidationStatus = KeyValidationStatus::unknown;
    bool operator==(const KeyManifestEntry&) const = default;
};

struct ActiveKeyRef {
    std::string profileId;
    std::string providerId;
    std::string keyName;
    bool operator==(const ActiveKeyRef&) const = default;
};

struct KeyManifest {
    uint32_t schemaVersion = 1;
    std::vector<KeyManifestEntry> entries;
    std::vector<ActiveKeyRef> activeKeys;
    bool operator==(const KeyManifest&) const = default;
};

struct ProviderModelSelection {
    std::string providerId;
    std::string modelId;
    bool operator==(const ProviderModelSelection&) const = default;
};

struct ProviderSearchSelection {
    std::string providerId;
    bool operator==(const ProviderSearchSelection&) const = default;
};

struct ProviderGlobalDefault {
    std::optional<ProviderModelSelection> chat;
    std::optional<ProviderSearchSelection> search;
    bool operator==(const ProviderGlobalDefault&) const = default;
};

struct ProviderDefaultsEntry {
    std::string profileId;
    ProviderGlobalDefault globalDefault;
    std::vector<ProviderModelSelection> perProvider;
    bool operator==(const ProviderDefaultsEntry&) const = default;
};

struct ProviderDefaultsManifest {
    uint32_t schemaVersion = 2;
    std::vector<ProviderDefaultsEntry> entries;
    bool operator==(const ProviderDefaultsManifest&) const = default;
};

struct ProviderDefaultsReadRequest {
    std::string profileId;
    bool operator==(const ProviderDefaultsReadRequest&) const = default;
};

struct ProviderDefaultsSetGlobalRequest {
    std::string profileId;
    std::string scope;
    std::optional<json::Value> selection;  // kept unread; null reads as no value
    bool operator==(const ProviderDefaultsSetGlobalRequest&) const = default;
};

struct ProviderDefaultsSetPerProviderRequest {
    std::string profileId;
    std::string providerId;
    std::optional<std::string> modelId;
    bool operator==(const ProviderDefaultsSetPerProviderRequest&) const = default;
};

// One change of a profile's global default: the chat or the search scope
// with its new selection; no selection clears that scope.
struct ChatScopeDefault {
    std::optional<ProviderModelSelection> selection;
    bool operator==(const ChatScopeDefault&) const = default;
};
struct SearchScopeDefault {
    std::optional<ProviderSearchSelection> selection;
    bool operator==(const SearchScopeDefault&) const = default;
};
using ScopedGlobalDefault = std::variant<ChatScopeDefault, SearchScopeDefault>;

}  // namespace ormalux::records
