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

#include "records/json/record.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::records {

enum class KeyValidationStatus { unknown, reachable, auth_failed, unreachable };
constexpr auto json_enum(json::tag<KeyValidationStatus>) {
    return json::words("unknown", "reachable", "auth_failed", "unreachable");
}

struct KeyManifestEntry {
    std::string profileId;
    std::string providerId;
    std::string keyName;
    int64_t createdAtMs = 0;
    std::optional<int64_t> lastValidatedAtMs;
    KeyValidationStatus lastValidationStatus = KeyValidationStatus::unknown;
    bool operator==(const KeyManifestEntry&) const = default;
};
constexpr auto json_record(json::tag<KeyManifestEntry>) {
    using R = KeyManifestEntry;
    return json::record<R>("KeyManifestEntry", json::required("profileId", &R::profileId),
                           json::required("providerId", &R::providerId), json::required("keyName", &R::keyName),
                           json::required("createdAtMs", &R::createdAtMs),
                           json::optional("lastValidatedAtMs", &R::lastValidatedAtMs),
                           json::required("lastValidationStatus", &R::lastValidationStatus));
}

struct ActiveKeyRef {
    std::string profileId;
    std::string providerId;
    std::string keyName;
    bool operator==(const ActiveKeyRef&) const = default;
};
constexpr auto json_record(json::tag<ActiveKeyRef>) {
    using R = ActiveKeyRef;
    return json::record<R>("ActiveKeyRef", json::required("profileId", &R::profileId),
                           json::required("providerId", &R::providerId), json::required("keyName", &R::keyName));
}

struct KeyManifest {
    uint32_t schemaVersion = 1;
    std::vector<KeyManifestEntry> entries;
    std::vector<ActiveKeyRef> activeKeys;
    bool operator==(const KeyManifest&) const = default;
};
constexpr auto json_record(json::tag<KeyManifest>) {
    using R = KeyManifest;
    return json::record<R>("KeyManifest", json::defaulted("schemaVersion", &R::schemaVersion, [] { return 1u; }),
                           json::defaulted("entries", &R::entries), json::defaulted("activeKeys", &R::activeKeys));
}

struct ProviderModelSelection {
    std::string providerId;
    std::string modelId;
    bool operator==(const ProviderModelSelection&) const = default;
};
constexpr auto json_record(json::tag<ProviderModelSelection>) {
    using R = ProviderModelSelection;
    return json::record<R>("ProviderModelSelection", json::required("providerId", &R::providerId),
                           json::required("modelId", &R::modelId));
}

struct ProviderSearchSelection {
    std::string providerId;
    bool operator==(const ProviderSearchSelection&) const = default;
};
constexpr auto json_record(json::tag<ProviderSearchSelection>) {
    return json::record<ProviderSearchSelection>("ProviderSearchSelection",
                                                 json::required("providerId", &ProviderSearchSelection::providerId));
}

struct ProviderGlobalDefault {
    std::optional<ProviderModelSelection> chat;
    std::optional<ProviderSearchSelection> search;
    bool operator==(const ProviderGlobalDefault&) const = default;
};
// Written in the scoped form, a key without a value left out. Read by its own
// rules (Codec below), not by this table.
constexpr auto json_record(json::tag<ProviderGlobalDefault>) {
    using R = ProviderGlobalDefault;
    return json::record<R>("ProviderGlobalDefault", json::optional("chat", &R::chat).omit_none(),
                           json::optional("search", &R::search).omit_none());
}
// The reading of a `globalDefault` value taken in whole: null or a scoped
// object {chat?, search?}, or the older flat {providerId, modelId} form.
Result<ProviderGlobalDefault> global_default_from_value(const json::Value& v);

}  // namespace ormalux::records

namespace ormalux::json {

// `globalDefault` is taken in whole as a JSON value and then interpreted; any
// well-formed JSON passes the first step.
template <>
struct Codec<records::ProviderGlobalDefault> {
    template <class S>
    static bool read(S& src, records::ProviderGlobalDefault& out) {
        Value whole;
        if (!src.any(whole)) return false;
        auto read = records::global_default_from_value(whole);
        if (!read) return src.fail(read.take_error());
        out = std::move(*read);
        return true;
    }
    template <class W>
    static void write(W& w, const records::ProviderGlobalDefault& v) {
        w.begin_object();
        write_fields(w, v, json_record(tag<records::ProviderGlobalDefault>{}));
        w.end_object();
    }
};

}  // namespace ormalux::json

namespace ormalux::records {

struct ProviderDefaultsEntry {
    std::string profileId;
    ProviderGlobalDefault globalDefault;
    std::vector<ProviderModelSelection> perProvider;
    bool operator==(const ProviderDefaultsEntry&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsEntry>) {
    using R = ProviderDefaultsEntry;
    return json::record<R>("ProviderDefaultsEntry", json::required("profileId", &R::profileId),
                           json::defaulted("globalDefault", &R::globalDefault),
                           json::defaulted("perProvider", &R::perProvider));
}

struct ProviderDefaultsManifest {
    uint32_t schemaVersion = 2;
    std::vector<ProviderDefaultsEntry> entries;
    bool operator==(const ProviderDefaultsManifest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsManifest>) {
    using R = ProviderDefaultsManifest;
    return json::record<R>("ProviderDefaultsManifest",
                           json::defaulted("schemaVersion", &R::schemaVersion, [] { return 2u; }),
                           json::defaulted("entries", &R::entries));
}

struct ProviderDefaultsReadRequest {
    std::string profileId;
    bool operator==(const ProviderDefaultsReadRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsReadRequest>) {
    return json::record<ProviderDefaultsReadRequest>(
        "ProviderDefaultsReadRequest", json::required("profileId", &ProviderDefaultsReadRequest::profileId));
}

struct ProviderDefaultsSetGlobalRequest {
    std::string profileId;
    std::string scope;
    std::optional<json::Value> selection;  // kept unread; null reads as no value
    bool operator==(const ProviderDefaultsSetGlobalRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsSetGlobalRequest>) {
    using R = ProviderDefaultsSetGlobalRequest;
    return json::record<R>("ProviderDefaultsSetGlobalRequest", json::required("profileId", &R::profileId),
                           json::required("scope", &R::scope), json::optional("selection", &R::selection));
}

struct ProviderDefaultsSetPerProviderRequest {
    std::string profileId;
    std::string providerId;
    std::optional<std::string> modelId;
    bool operator==(const ProviderDefaultsSetPerProviderRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsSetPerProviderRequest>) {
    using R = ProviderDefaultsSetPerProviderRequest;
    return json::record<R>("ProviderDefaultsSetPerProviderRequest", json::required("profileId", &R::profileId),
                           json::required("providerId", &R::providerId), json::optional("modelId", &R::modelId));
}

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

// The change that provider_defaults_set_global asks for: `scope` exactly
// "chat" or "search" ("unknown_scope:<scope>" otherwise); a selection present
// read as the scope's selection record ("invalid_chat_selection:<reader
// error>" / "invalid_search_selection:<reader error>").
Result<ScopedGlobalDefault> scoped_global_default_from_request(const ProviderDefaultsSetGlobalRequest& request);
// Puts the change's selection, or its absence, in place of its scope.
void apply_scoped_global_default(ProviderGlobalDefault& target, const ScopedGlobalDefault& change);

}  // namespace ormalux::records
