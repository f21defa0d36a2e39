/*
 * Declares two request structs and, beside them, the tables that tie each JSON key to a member,
 * through which json::from_value fills a struct. Keys that may be absent land in std::optional
 * members, so the consumer can tell a missing value from an empty string, a zero or false. A new
 * member also needs an entry in its table, or it will not be read from JSON.
 */
#pragma once
// The two requests that carry an event into the audit chain. Command
// arguments only: value readers, no writers. No key has a default here; the
// consumer fills absent values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json/record.h"
#include "records/json/value.h"
#include "records/privacy_filter.h"
#include "util/result.h"

namespace ormalux {

// What a caller hands to seal_audit_event.
struct AuditSealRequest {
    // The one required key of this request; the others may be left out.
    std::string event_type;
    std::optional<std::string> profile_id;
    std::optional<std::string> authenticator_hash;
    std::optional<std::string> active_model_hash;
    std::optional<std::string> route_model_hash;
    std::optional<std::string> payload_hash;
    std::optional<std::string> risk_tier;
    // Has three states. Test for presence before reading the value, or an explicit false may be
    // mistaken for an absent key.
    std::optional<bool> approved;
};

// One privacy-filtered chat exchange to seal (26 keys in declared order).
struct PrivacyFilterSealRequest {
    std::string event_type;
    std::optional<std::string> profile_id;
    std::optional<std::string> authenticator_hash;
    // Required, though optional members stand before it: the declared order does not group the
    // required keys together.
    std::string inference_model;
    std::string scrubber_model;
    std::string route_destination;
    // The initialiser serves only objects built in code. In JSON the key is required, so leaving
    // it out is not a way to say false.
    bool user_pii_bypass = false;
    std::string injection_guard_model;
    std::optional<std::string> interaction_id;
    std::optional<std::string> session_id;
    std::optional<std::string> clean_query_hash;
    std::optional<std::string> query_hash;
    std::optional<std::string> roundtrip_map_hash;
    // A count of 0 differs from no count at all, which leaves this empty.
    std::optional<uint32_t> pii_count;
    // The map iterates in key order, so the order in which the caller wrote the categories is
    // lost.
    std::optional<std::map<std::string, uint32_t>> category_counts;
    std::optional<records::ActiveLayerManifest> active_layer_manifest;
    std::optional<std::string> injection_verdict;
    // Single precision: 0.9 is held as the nearest float, which does not compare equal to the
    // double 0.9.
    std::optional<float> injection_confidence;
    std::optional<std::vector<std::string>> stages_executed;
    std::optional<uint32_t> pii_count_inbound;
    std::optional<std::string> persona_id;
    std::optional<std::string> external_model_id;
    std::optional<std::string> external_provider_id;
    // Held as a free JSON value, so this table lays down no keys or types for what is inside.
    std::optional<json::Value> web_search_payload;
    std::optional<std::string> risk_tier;
    std::optional<bool> approved;
};

// The JSON forms, one table per record for every reader and writer.
constexpr auto json_record(json::tag<AuditSealRequest>) {
    using R = AuditSealRequest;
    // The positional form depends on the order of these entries: profileId is second, and a key
    // inserted before it would shift it and those that follow.
    return json::record<R>(
        "AuditSealRequest", json::required("eventType", &R::event_type), json::optional("profileId", &R::profile_id),
        json::optional("authenticatorHash", &R::authenticator_hash),
        json::optional("activeModelHash", &R::active_model_hash),
        json::optional("routeModelHash", &R::route_model_hash), json::optional("payloadHash", &R::payload_hash),
        json::optional("riskTier", &R::risk_tier), json::optional("approved", &R::approved));
}

constexpr auto json_record(json::tag<PrivacyFilterSealRequest>) {
    using R = PrivacyFilterSealRequest;
    // Six of the keys are required: eventType, inferenceModel, scrubberModel, routeDestination,
    // userPiiBypass and injectionGuardModel. The entries follow the order of the members, so keep
    // both in step when adding one.
    return json::record<R>(
        "PrivacyFilterSealRequest", json::required("eventType", &R::event_type),
        json::optional("profileId", &R::profile_id), json::optional("authenticatorHash", &R::authenticator_hash),
        json::required("inferenceModel", &R::inference_model), json::required("scrubberModel", &R::scrubber_model),
        json::required("routeDestination", &R::route_destination), json::required("userPiiBypass", &R::user_pii_bypass),
        json::required("injectionGuardModel", &R::injection_guard_model),
        json::optional("interactionId", &R::interaction_id), json::optional("sessionId", &R::session_id),
        json::optional("cleanQueryHash", &R::clean_query_hash), json::optional("queryHash", &R::query_hash),
        json::optional("roundtripMapHash", &R::roundtrip_map_hash), json::optional("piiCount", &R::pii_count),
        json::optional("categoryCounts", &R::category_counts),
        json::optional("activeLayerManifest", &R::active_layer_manifest),
        json::optional("injectionVerdict", &R::injection_verdict),
        json::optional("injectionConfidence", &R::injection_confidence),
        json::optional("stagesExecuted", &R::stages_executed), json::optional("piiCountInbound", &R::pii_count_inbound),
        json::optional("personaId", &R::persona_id), json::optional("externalModelId", &R::external_model_id),
        json::optional("externalProviderId", &R::external_provider_id),
        json::optional("webSearchPayload", &R::web_search_payload), json::optional("riskTier", &R::risk_tier),
        json::optional("approved", &R::approved));
}

// Read with json::from_value (object or positional form); errors carry no
// position.

}  // namespace ormalux
