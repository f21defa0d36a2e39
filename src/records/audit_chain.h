#pragma once
// The records that the audit vault stores and answers: chain lines, the
// rollover's chrono state, seal receipts, audit metadata entries, and the list
// answers built from them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux {

using u128 = unsigned __int128;

// One sealed line of a day's chain file, 13 keys in this order.
struct AuditLine {
    uint8_t schema_version = 1;
    std::string event_type;
    u128 timestamp_ms = 0;
    std::string device_hash;
    std::string authenticator_hash;
    std::string active_model_hash;
    std::string route_model_hash;
    std::string timestamp_hash;
    std::string payload_hash;
    std::string previous_hash;
    std::string risk_tier;
    bool approved = true;
    std::string seal_hash;

    bool operator==(const AuditLine&) const = default;
};

// chrono_state.json: the day of the last rollover.
struct ChronoState {
    uint8_t schema_version = 1;
    std::string last_seen_date;

    bool operator==(const ChronoState&) const = default;
};

// What the audit writer gives back: the line it sealed and where that line
// went. Answer only, never read; the answer leaves out the line's
// schemaVersion, riskTier and approved.
struct SealReceipt : AuditLine {
    uint64_t chain_position = 0;
    uint64_t bytes_written = 0;

    bool operator==(const SealReceipt&) const = default;
};

// One line of a day's audit metadata file.
struct AuditMetaEntry {
    std::string seal_hash;
    json::Value payload;  // null is a value here

    bool operator==(const AuditMetaEntry&) const = default;
};

// The JSON forms, one table per record for every reader and writer.
constexpr auto json_record(json::tag<AuditLine>) {
    using L = AuditLine;
    return json::record<L>(
        "AuditLine", json::required("schemaVersion", &L::schema_version), json::required("eventType", &L::event_type),
        json::required("timestampMs", &L::timestamp_ms), json::required("deviceHash", &L::device_hash),
        json::required("authenticatorHash", &L::authenticator_hash),
        json::required("activeModelHash", &L::active_model_hash),
        json::required("routeModelHash", &L::route_model_hash), json::required("timestampHash", &L::timestamp_hash),
        json::required("payloadHash", &L::payload_hash), json::required("previousHash", &L::previous_hash),
        json::required("riskTier", &L::risk_tier), json::required("approved", &L::approved),
        json::required("sealHash", &L::seal_hash));
}

constexpr auto json_record(json::tag<ChronoState>) {
    return json::record<ChronoState>("ChronoState", json::required("schema_version", &ChronoState::schema_version),
                                     json::required("last_seen_date", &ChronoState::last_seen_date));
}

constexpr auto json_record(json::tag<SealReceipt>) {
    using R = SealReceipt;
    return json::record<R>(
        "SealReceipt", json::required("eventType", &R::event_type), json::required("timestampMs", &R::timestamp_ms),
        json::required("deviceHash", &R::device_hash), json::required("authenticatorHash", &R::authenticator_hash),
        json::required("activeModelHash", &R::active_model_hash),
        json::required("routeModelHash", &R::route_model_hash), json::required("timestampHash", &R::timestamp_hash),
        json::required("payloadHash", &R::payload_hash), json::required("previousHash", &R::previous_hash),
        json::required("sealHash", &R::seal_hash), json::required("chainPosition", &R::chain_position),
        json::required("bytesWritten", &R::bytes_written));
}

constexpr auto json_record(json::tag<AuditMetaEntry>) {
    return json::record<AuditMetaEntry>("AuditMetaEntry", json::required("sealHash", &AuditMetaEntry::seal_hash),
                                        json::required("payload", &AuditMetaEntry::payload));
}

// Lines, receipts and meta entries are written with json::write_compact (one
// line), the chrono state with json::write_indented (four lines, two-space
// indent, no final line feed); json::from_text errors end with " at line L
// column C".

}  // namespace ormalux
