#pragma once
// The records that the audit vault stores and answers: chain lines, the
// rollover's chrono state, seal receipts, audit metadata entries, and the list
// answers built from them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What the audit writer gives back; answer only, never read.
struct SealReceipt {
    std::string event_type;
    u128 timestamp_ms = 0;
    std::string device_hash;
    std::string authenticator_hash;
    std::string active_model_hash;
    std::string route_model_hash;
    std::string timestamp_hash;
    std::string payload_hash;
    std::string previous_hash;
    std::string seal_hash;
    uint64_t chain_position = 0;
    uint64_t bytes_written = 0;
};

// One line of a day's audit metadata file.
struct AuditMetaEntry {
    std::string seal_hash;
    json::Value payload;  // null is a value here

    bool operator==(const AuditMetaEntry&) const = default;
};

// Compact one-line forms.
std::string audit_line_to_json(const AuditLine& line);
std::string seal_receipt_to_json(const SealReceipt& receipt);
std::string audit_meta_entry_to_json(const AuditMetaEntry& entry);
// Four lines, two-space indent, no final line feed.
std::string chrono_state_to_json(const ChronoState& state);

// Text readers; errors end with " at line L column C".
Result<AuditLine> audit_line_from_text(std::string_view text);
Result<ChronoState> chrono_state_from_text(std::string_view text);
Result<AuditMetaEntry> audit_meta_entry_from_text(std::string_view text);

// List answers: compact JSON arrays ("[]" when empty).
std::string audit_lines_answer_json(const std::vector<AuditLine>& lines);
std::string audit_meta_entries_answer_json(const std::vector<AuditMetaEntry>& entries);
std::string json_string_list(const std::vector<std::string>& texts);

}  // namespace ormalux
