#pragma once
// The two requests that carry an event into the audit chain. Command
// arguments only: value readers, no writers. No key has a default here; the
// consumer fills absent values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux {

// What a caller hands to seal_audit_event.
struct AuditSealRequest {
    std::string event_type;
    std::optional<std::string> profile_id;
    std::optional<std::string> authenticator_hash;
    std::optional<std::string> active_model_hash;
    std::optional<std::string> route_model_hash;
    std::optional<std::string> payload_hash;
    std::optional<std::string> risk_tier;
    std::optional<bool> approved;
};

// Which pattern layers and overlays a scrub used.
struct LayerManifestRef {
    std::vector<std::string> active_layers;
    std::vector<std::string> disabled_categories;
    std::vector<std::string> enabled_parser_overlays;
    std::string layer_hash;
};

// One privacy-filtered chat exchange to seal (26 keys in declared order).
struct PrivacyFilterSealRequest {
    std::string event_type;
    std::optional<std::string> profile_id;
    std::optional<std::string> authenticator_hash;
    std::string inference_model;
    std::string scrubber_model;
    std::string route_destination;
    bool user_pii_bypass = false;
    std::string injection_guard_model;
    std::optional<std::string> interaction_id;
    std::optional<std::string> session_id;
    std::optional<std::string> clean_query_hash;
    std::optional<std::string> query_hash;
    std::optional<std::string> roundtrip_map_hash;
    std::optional<uint32_t> pii_count;
    std::optional<std::map<std::string, uint32_t>> category_counts;
    std::optional<LayerManifestRef> active_layer_manifest;
    std::optional<std::string> injection_verdict;
    std::optional<float> injection_confidence;
    std::optional<std::vector<std::string>> stages_executed;
    std::optional<uint32_t> pii_count_inbound;
    std::optional<std::string> persona_id;
    std::optional<std::string> external_model_id;
    std::optional<std::string> external_provider_id;
    std::optional<json::Value> web_search_payload;
    std::optional<std::string> risk_tier;
    std::optional<bool> approved;
};

// Value readers (object or positional form); errors carry no position.
Result<AuditSealRequest> audit_seal_request_from_value(const json::Value& v);
Result<PrivacyFilterSealRequest> privacy_filter_seal_request_from_value(const json::Value& v);

}  // namespace ormalux
