/*
 * Pairs plain value structs with constexpr json_record overloads, which the JSON layer picks by
 * tag type to read or write a struct. A request is read through its table and an answer goes out
 * through its own. Two function templates hold the tables shared by requests of equal shape.
 * Nothing here keeps state or checks content, so an empty profile id passes the read.
 */
#pragma once
// The arguments and answers of the provider-key commands. Readers take every
// text unchanged; the identifier rules are the commands' own, after the read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/provider_manifests.h"

namespace ormalux::records {

// The one request here that brings a secret in. It sits in an ordinary string, so a copy of the
// request is a copy of the secret too.
struct ProviderKeySetRequest {
    std::string profile_id;
    std::string provider_id;
    std::string key_name;
    std::string secret;
    bool operator==(const ProviderKeySetRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderKeySetRequest>) {
    using R = ProviderKeySetRequest;
    // The member pointers tie the camelCase JSON keys to the snake_case members, so a member can
    // be renamed without changing the JSON form, while a changed key string breaks callers.
    return json::record<R>("ProviderKeySetRequest", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::required("keyName", &R::key_name),
                           json::required("secret", &R::secret));
}

// Requests that name one stored key by its profile, provider and key name.
struct ProviderKeyRemoveRequest {
    std::string profile_id;
    std::string provider_id;
    std::string key_name;
    bool operator==(const ProviderKeyRemoveRequest&) const = default;
};
// Same fields as the remove request but a type of its own, so neither can be passed where the
// other is expected.
struct ProviderKeyValidateRequest {
    std::string profile_id;
    std::string provider_id;
    std::string key_name;
    bool operator==(const ProviderKeyValidateRequest&) const = default;
};
// R must have members named profile_id, provider_id and key_name, as the pointers are taken by
// name; a type lacking one fails to compile. The template has to stay above the overloads that
// call it.
template <class R>
constexpr auto provider_key_triple_record(std::string_view name) {
    // For either request, profile "p1", provider "a" and key "main" are
    // {"profileId":"p1","providerId":"a","keyName":"main"}; the record name is what differs.
    return json::record<R>(name, json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::required("keyName", &R::key_name));
}
constexpr auto json_record(json::tag<ProviderKeyRemoveRequest>) {
    return provider_key_triple_record<ProviderKeyRemoveRequest>("ProviderKeyRemoveRequest");
}
constexpr auto json_record(json::tag<ProviderKeyValidateRequest>) {
    return provider_key_triple_record<ProviderKeyValidateRequest>("ProviderKeyValidateRequest");
}

// Requests that name a profile only.
struct ProviderKeyListRequest {
    std::string profile_id;
    bool operator==(const ProviderKeyListRequest&) const = default;
};
struct ProviderKeyPruneOrphansRequest {
    std::string profile_id;
    bool operator==(const ProviderKeyPruneOrphansRequest&) const = default;
};
// The one-key counterpart of provider_key_triple_record: a field added here appears in the list
// and the prune request alike, and both structs then need the member.
template <class R>
constexpr auto provider_key_profile_record(std::string_view name) {
    return json::record<R>(name, json::required("profileId", &R::profile_id));
}
constexpr auto json_record(json::tag<ProviderKeyListRequest>) {
    return provider_key_profile_record<ProviderKeyListRequest>("ProviderKeyListRequest");
}
constexpr auto json_record(json::tag<ProviderKeyPruneOrphansRequest>) {
    return provider_key_profile_record<ProviderKeyPruneOrphansRequest>("ProviderKeyPruneOrphansRequest");
}

// Has no key name, since the caller asks for whichever key is active; ProviderActiveSecret brings
// the name back with the secret.
struct ProviderKeyGetActiveSecretRequest {
    std::string profile_id;
    std::string provider_id;
    bool operator==(const ProviderKeyGetActiveSecretRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderKeyGetActiveSecretRequest>) {
    using R = ProviderKeyGetActiveSecretRequest;
    return json::record<R>("ProviderKeyGetActiveSecretRequest", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id));
}

struct ProviderKeyActiveSetRequest {
    std::string profile_id;
    std::string provider_id;
    std::optional<std::string> key_name;  // none (or, for the command, "") clears the active key
    bool operator==(const ProviderKeyActiveSetRequest&) const = default;
};
constexpr auto json_record(json::tag<ProviderKeyActiveSetRequest>) {
    using R = ProviderKeyActiveSetRequest;
    // An empty keyName is read as a present "", not as none, and operator== keeps the two apart,
    // although both clear the active key.
    return json::record<R>("ProviderKeyActiveSetRequest", json::required("profileId", &R::profile_id),
                           json::required("providerId", &R::provider_id), json::optional("keyName", &R::key_name));
}

// --- answers (compact writer only) ---------------------------------------

// The active key's secret, for the core's own clients only: the bridge does
// not offer its command to the page.
struct ProviderActiveSecret {
    std::string provider_id;
    std::string key_name;
    std::string secret;
    bool operator==(const ProviderActiveSecret&) const = default;
};
constexpr auto json_record(json::tag<ProviderActiveSecret>) {
    using R = ProviderActiveSecret;
    // The secret is written out in full, so the JSON text needs the same care as the struct.
    return json::record<R>("ProviderActiveSecret", json::required("providerId", &R::provider_id),
                           json::required("keyName", &R::key_name), json::required("secret", &R::secret));
}

struct ProviderKeyValidateResult {
    KeyManifestEntry entry;                // as stored after the probe
    std::optional<uint16_t> probe_status;  // the provider's HTTP status; none without a reply
    bool operator==(const ProviderKeyValidateResult&) const = default;
};
constexpr auto json_record(json::tag<ProviderKeyValidateResult>) {
    using R = ProviderKeyValidateResult;
    // There is no omit_none() on probeStatus, so the key stays in the answer even when the
    // provider gave no reply.
    return json::record<R>("ProviderKeyValidateResult", json::required("entry", &R::entry),
                           json::optional("probeStatus", &R::probe_status));
}

// Uses the key manifest's own element types, so a field added to KeyManifestEntry or ActiveKeyRef
// also shows up in this answer.
struct ProviderKeyListStatus {
    std::vector<KeyManifestEntry> entries;
    std::vector<ActiveKeyRef> active_keys;
    bool operator==(const ProviderKeyListStatus&) const = default;
};
constexpr auto json_record(json::tag<ProviderKeyListStatus>) {
    using R = ProviderKeyListStatus;
    return json::record<R>("ProviderKeyListStatus", json::required("entries", &R::entries),
                           json::required("activeKeys", &R::active_keys));
}

struct PruneReport {
    uint64_t checked = 0;             // entries whose secret was looked up
    std::vector<std::string> pruned;  // "<providerId>/<keyName>" of each removed entry
    uint64_t kept = 0;
    bool operator==(const PruneReport&) const = default;
};
constexpr auto json_record(json::tag<PruneReport>) {
    return json::record<PruneReport>("PruneReport", json::required("checked", &PruneReport::checked),
                                     json::required("pruned", &PruneReport::pruned),
                                     json::required("kept", &PruneReport::kept));
}

}  // namespace ormalux::records
