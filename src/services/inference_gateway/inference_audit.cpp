/*
 * Turns the record of each step of a run into an audit seal request. A record goes through its
 * payload function, which builds a JSON object on the fields of base, and then into seal, which
 * hashes the compact text of that object. The functions keep no state and send nothing themselves;
 * the caller hands over the finished request. Since a payload enters the request only as a hash, a
 * changed key, value type or null rule gives a different hash for the same run.
 */
#include "services/inference_gateway/inference_audit.h"

#include <cmath>

#include "audit/seal.h"
#include "records/json/writer.h"
#include "util/hash.h"

namespace ormalux::services::inference_gateway {
namespace {

// Null stands for an unset option and also for NaN and infinity, which JSON cannot write as
// numbers. Widening to double is exact, so 0.7f becomes about 0.69999998808 rather than 0.7, and
// the hash covers that value.
json::Value widened(std::optional<float> f) {
    if (!f || !std::isfinite(*f)) return json::Value(nullptr);
    return json::Value(static_cast<double>(*f));
}

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

json::Object base(const std::string& request_id) {
    json::Object o;
    o["pipeline_stage"] = json::Value("local_direct");
    o["request_id"] = json::Value(request_id);
    return o;
}

// The "model:" and "route:" prefixes keep the two kinds of name apart: a model called "local"
// hashes "model:local", the route "route:local". Without a model, active_model_hash keeps its
// default.
AuditSealRequest seal(std::string event_type, const json::Value& payload, std::optional<std::string> model,
                      const char* risk_tier, bool approved) {
    AuditSealRequest r;
    r.event_type = std::move(event_type);
    if (model) r.active_model_hash = sha256_hex("model:" + *model);
    r.route_model_hash = sha256_hex("route:local");
    r.payload_hash = sha256_hex(json::write_compact(payload));
    r.risk_tier = risk_tier;
    r.approved = approved;
    return r;
}

}  // namespace

json::Value started_payload(const StartedRecord& r) {
    json::Object options;
    options["num_predict"] = r.num_predict ? json::Value(static_cast<uint64_t>(*r.num_predict)) : json::Value(nullptr);
    // An absent stop list and an empty one both give 0, while an absent num_predict is null and a
    // set 0 stays 0.
    options["stop_count"] = json::Value(static_cast<uint64_t>(r.stop ? r.stop->size() : 0));
    options["temperature"] = widened(r.temperature);
    options["top_p"] = widened(r.top_p);
    json::Object o = base(r.request_id);
    o["message_count"] = json::Value(r.message_count);
    o["model"] = json::Value(r.model);
    o["options"] = json::Value(std::move(options));
    o["persistence_mode"] = json::Value(r.persistence_mode);
    o["protocol"] = json::Value(std::string(records::inference_protocol_word(r.protocol)));
    o["system_prompt_present"] = json::Value(r.system_prompt_present);
    o["user_prompt_chars"] = json::Value(r.user_prompt_chars);
    return json::Value(std::move(o));
}

json::Value route_payload(const RouteRecord& r) {
    json::Object o = base(r.request_id);
    o["external_allowed"] = json::Value(r.external_allowed);
    o["frontend_claimed_verified_model"] = opt_text(r.claimed_verified_model);
    o["inference_model_match"] = json::Value(r.model_match);
    o["provider"] = json::Value("none");
    o["route_mode"] = json::Value(r.route_mode);
    o["verified_inference_model"] = opt_text(r.loaded_model);
    return json::Value(std::move(o));
}

// The model name is not part of this payload, nor of the failed and aborted ones; there it enters
// the request only through active_model_hash.
json::Value completed_payload(const CompletedRecord& r) {
    json::Object o = base(r.request_id);
    o["duration_ms"] = json::Value(r.duration_ms);
    o["persistence_mode"] = json::Value(r.persistence_mode);
    o["protocol"] = json::Value(std::string(records::inference_protocol_word(r.protocol)));
    o["response_chars"] = json::Value(r.response_chars);
    o["total_tokens"] = json::Value(static_cast<uint64_t>(r.total_tokens));
    return json::Value(std::move(o));
}

json::Value failed_payload(const FailedRecord& r) {
    json::Object o = base(r.request_id);
    o["duration_ms"] = json::Value(r.duration_ms);
    o["error_code"] = json::Value(r.error_code);
    o["protocol"] = json::Value(std::string(records::inference_protocol_word(r.protocol)));
    o["stage"] = json::Value(r.stage);
    return json::Value(std::move(o));
}

json::Value aborted_payload(const AbortedRecord& r) {
    json::Object o = base(r.request_id);
    o["duration_ms"] = json::Value(r.duration_ms);
    o["protocol"] = json::Value(std::string(records::inference_protocol_word(r.protocol)));
    o["reason"] = json::Value(r.reason);
    o["tokens_emitted"] = json::Value(static_cast<uint64_t>(r.tokens_emitted));
    return json::Value(std::move(o));
}

AuditSealRequest started_seal(const StartedRecord& r) {
    return seal("audit.inference.started", started_payload(r), r.model, "low", true);
}
AuditSealRequest route_seal(const RouteRecord& r) {
    AuditSealRequest s = seal("audit.inference.route_checked", route_payload(r), std::nullopt, "low", true);
    // Replaces the "route:local" hash set by seal with the record's own mode; the two are equal
    // while route_mode keeps its default "local".
    s.route_model_hash = sha256_hex("route:" + r.route_mode);
    return s;
}
AuditSealRequest completed_seal(const CompletedRecord& r) {
    return seal("audit.inference.completed", completed_payload(r), r.model, "low", true);
}
// The one outcome sealed as not approved and with medium risk; an abort counts as low and
// approved, like a normal end.
AuditSealRequest failed_seal(const FailedRecord& r) {
    return seal("audit.inference.failed", failed_payload(r), r.model, "medium", false);
}
AuditSealRequest aborted_seal(const AbortedRecord& r) {
    return seal("audit.inference.aborted", aborted_payload(r), r.model, "low", true);
}

}  // namespace ormalux::services::inference_gateway
