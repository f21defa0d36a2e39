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
    std::string profile_id;
    std::string provider_id;
    std::string key_name;
    int64_t created_at_ms = 0;
    std::optional<int64_t> last_validated_at_ms;
    KeyValidationStatus last_validation_status = KeyValidationStatus::unknown;
    bool operator==(const KeyManifestEntry&) const = default;
};
constexpr auto json_record(json::tag<KeyManifestEntry>) {
    using R = KeyManifestEntry;
    return json::record<R>("KeyManifestEntry", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::required("keyName", &R::key_name),
                           json::required("createdAtMs", &R::created_at_ms),
                           json::optional("lastValidatedAtMs", &R::last_validated_at_ms),
                           json::required("lastValidationStatus", &R::last_validation_status));
}

struct ActiveKeyRef {
    std::string profile_id;
    std::string provider_id;
    std::string key_name;
    bool operator==(const ActiveKeyRef&) const = default;
};
constexpr auto json_record(json::tag<ActiveKeyRef>) {
    using R = ActiveKeyRef;
    return json::record<R>("ActiveKeyRef", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::required("keyName", &R::key_name));
}

struct KeyManifest {
    uint32_t schema_version = 1;
    std::vector<KeyManifestEntry> entries;
    std::vector<ActiveKeyRef> active_keys;
    bool operator==(const KeyManifest&) const = default;
};
constexpr auto json_record(json::tag<KeyManifest>) {
    using R = KeyManifest;
    return json::record<R>("KeyManifest", json::defaulted("schemaVersion", &R::schema_version, [] { return 1u; }),
                           json::defaulted("entries", &R::entries), json::defaulted("activeKeys", &R::active_keys));
}

struct ProviderModelSelection {
    std::string provider_id;
    std::string model_id;
    bool operator==(const ProviderModelSelection&) const = default;
};
constexpr auto json_record(json::tag<ProviderModelSelection>) {
    using R = ProviderModelSelection;
    return json::record<R>("ProviderModelSelection", json::required("providerId", &R::provider_id),
                           json::required("modelId", &R::model_id));
}

struct ProviderSearchSelection {
    std::string provider_id;
    bool operator==(const ProviderSearchSelection&) const = default;
};
constexpr auto json_record(json::tag<ProviderSearchSelection>) {
    return json::record<ProviderSearchSelection>("ProviderSearchSelection",
                                                 json::required("providerId", &ProviderSearchSelection::provider_id));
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
    std::string profile_id;
    ProviderGlobalDefault global_default;
    std::vector<ProviderModelSelection> per_provider;
    bool operator==(const ProviderDefaultsEntry&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsEntry>) {
    using R = ProviderDefaultsEntry;
    return json::record<R>("ProviderDefaultsEntry", json::required("profileId", &R::profile_id),
                           json::defaulted("globalDefault", &R::global_default),
                           json::defaulted("perProvider", &R::per_provider));
}

struct ProviderDefaultsManifest {
    uint32_t schema_version = 2;
    std::vector<ProviderDefaultsEntry> entries;
    bool operator==(const ProviderDefaultsManifest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsManifest>) {
    using R = ProviderDefaultsManifest;
    return json::record<R>("ProviderDefaultsManifest",
                           json::defaulted("schemaVersion", &R::schema_version, [] { return 2u; }),
                           json::defaulted("entries", &R::entries));
}

struct ProviderDefaultsReadRequest {
    std::string profile_id;
    bool operator==(const ProviderDefaultsReadRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsReadRequest>) {
    return json::record<ProviderDefaultsReadRequest>(
        "ProviderDefaultsReadRequest", json::required("profileId", &ProviderDefaultsReadRequest::profile_id));
}

struct ProviderDefaultsSetGlobalRequest {
    std::string profile_id;
    std::string scope;
    std::optional<json::Value> selection;  // kept unread; null reads as no value
    bool operator==(const ProviderDefaultsSetGlobalRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsSetGlobalRequest>) {
    using R = ProviderDefaultsSetGlobalRequest;
    return json::record<R>("ProviderDefaultsSetGlobalRequest", json::required("profileId", &R::profile_id),
                           json::required("scope", &R::scope), json::optional("selection", &R::selection));
}

struct ProviderDefaultsSetPerProviderRequest {
    std::string profile_id;
    std::string provider_id;
    std::optional<std::string> model_id;
    bool operator==(const ProviderDefaultsSetPerProviderRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderDefaultsSetPerProviderRequest>) {
    using R = ProviderDefaultsSetPerProviderRequest;
    return json::record<R>("ProviderDefaultsSetPerProviderRequest", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::optional("modelId", &R::model_id));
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
