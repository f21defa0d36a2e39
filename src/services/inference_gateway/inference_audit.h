#pragma once
// The audit records of a local inference run: started, route checked, and one
// closing record (completed, failed or aborted). Each seals only hashes: the
// SHA-256 of a small canonical JSON payload of counts, names and codes, and of
// the model and route names; never prompt or answer text. A seal that fails
// is ignored: the run goes on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/audit_seal.h"
#include "records/inference.h"
#include "records/json/value.h"

namespace ormalux::services::inference_gateway {

struct StartedRecord {
    std::string request_id;
    std::string model;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
    uint64_t message_count = 0;
    bool system_prompt_present = false;
    uint64_t user_prompt_chars = 0;
    std::optional<float> temperature;
    std::optional<uint32_t> num_predict;
    std::optional<float> top_p;
    std::optional<std::vector<std::string>> stop;
    std::string persistence_mode;
};

struct RouteRecord {
    std::string request_id;
    bool external_allowed = false;
    std::string route_mode = "local";
    std::optional<std::string> claimed_verified_model;
    std::optional<std::string> loaded_model;
    bool model_match = false;
};

struct CompletedRecord {
    std::string request_id;
    std::string model;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
    uint64_t duration_ms = 0;
    uint32_t total_tokens = 0;
    uint64_t response_chars = 0;
    std::string persistence_mode;
};

struct FailedRecord {
    std::string request_id;
    std::string model;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
    uint64_t duration_ms = 0;
    std::string error_code;
    std::string stage;
};

struct AbortedRecord {
    std::string request_id;
    std::string model;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
    uint64_t duration_ms = 0;
    uint32_t tokens_emitted = 0;
    std::string reason;
};

// The payload objects (keys sorted at every level when written).
json::Value started_payload(const StartedRecord& r);
json::Value route_payload(const RouteRecord& r);
json::Value completed_payload(const CompletedRecord& r);
json::Value failed_payload(const FailedRecord& r);
json::Value aborted_payload(const AbortedRecord& r);

// The seal requests built from them.
AuditSealRequest started_seal(const StartedRecord& r);
AuditSealRequest route_seal(const RouteRecord& r);
AuditSealRequest completed_seal(const CompletedRecord& r);
AuditSealRequest failed_seal(const FailedRecord& r);
AuditSealRequest aborted_seal(const AbortedRecord& r);

}  // namespace ormalux::services::inference_gateway
