#pragma once
// Records of the privacy filter: the requests of its commands, the layer
// manifest every scrub reports, the answers of scrub and reveal, the sidecar's
// replies with their entity spans, and the two sidecar answers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json/record.h"

namespace ormalux::records {

// A document passage that the request's texts quote, with the document's
// text around it, which is searched with it and never sent.
struct PrivacyFilterPassage {
    std::string text, before, after;
};

struct PrivacyFilterScrubRequest {
    std::string text, session_id, turn_id, profile_id;
    std::string scrubber_model;
    std::vector<std::string> active_layers;
    // The other texts that leave in the same request (system text, earlier
    // messages), scrubbed with the text under one placeholder map.
    std::vector<std::string> context;
    std::vector<PrivacyFilterPassage> passages;
    // The turn's model runs on this machine: without a keyring what it
    // found is held for the program's run instead of stored.
    bool local = false;
};

struct PrivacyFilterReverseRequest {
    std::string text, session_id, turn_id, profile_id;
};

struct PrivacyFilterWarmupRequest {
    std::string target, request_id;
};

struct PrivacyFilterInjectionCheckRequest {
    std::string text, injection_guard_model, request_id;
};

struct ActiveLayerManifest {
    std::vector<std::string> active_layers;
    std::vector<std::string> disabled_categories;
    std::vector<std::string> enabled_parser_overlays;
    std::string layer_hash;
    bool operator==(const ActiveLayerManifest&) const = default;
};

// One entity span found by the sidecar: byte offsets into the text it was
// given, end exclusive.
struct DetectedSpan {
    std::string category;
    uint64_t start = 0;
    uint64_t end = 0;
    float confidence = 0;
    bool operator==(const DetectedSpan&) const = default;
};

struct ScrubResult {
    std::string clean_text;
    uint32_t pii_count = 0;
    std::map<std::string, uint32_t> category_counts;
    std::string roundtrip_map_hash, clean_query_hash, query_hash;
    ActiveLayerManifest active_layer_manifest;
    // The context's clean texts, in its order; none when it had none.
    std::optional<std::vector<std::string>> clean_context;
    // How many values a detector found in the text itself, beside those it
    // holds because another text or an earlier turn had them.
    uint32_t detected_in_text = 0;
    // What the turn found is held only until the program ends: the keyring
    // that keeps a chat's placeholders cannot be reached.
    bool held_for_run = false;
};

struct RevealResult {
    std::string revealed_text;
    uint32_t unmapped_placeholder_count = 0;
    uint32_t paraphrased_away_count = 0;
    bool map_existed = false;
};

struct SidecarStatus {
    bool running = false;
    std::optional<uint32_t> pid;
    std::optional<uint16_t> port;
    std::optional<uint64_t> last_health_ok_ms;
};

struct SidecarCacheStatus {
    bool gliner = false, presidio = false, deberta = false;
};

// The sidecar's reply cases, tagged by "type".
struct ScrubResponse {
    std::string request_id;
    std::vector<DetectedSpan> spans;
};
struct InjectionCheckResponse {
    std::string request_id, verdict;
    float confidence = 0;
};
struct DelegateResponse {
    std::string request_id, text;
};
struct HealthCheckResponse {
    std::string request_id, status;
    std::vector<std::string> loaded_models;
};
struct WarmupResponse {
    std::string request_id, target, status;
};
struct ErrorResponse {
    std::optional<std::string> request_id;
    std::string code, message;
};
using SidecarResponse = std::variant<ScrubResponse, InjectionCheckResponse, DelegateResponse, HealthCheckResponse,
                                     WarmupResponse, ErrorResponse>;

// What a scrub request without the keys runs: the global layer with the
// built-in scrubber.
std::vector<std::string> default_active_layers();
std::string default_scrubber_model();

constexpr auto json_record(json::tag<PrivacyFilterPassage>) {
    using R = PrivacyFilterPassage;
    return json::record<R>("PrivacyFilterPassage", json::required("text", &R::text),
                           json::defaulted("before", &R::before), json::defaulted("after", &R::after));
}
constexpr auto json_record(json::tag<PrivacyFilterScrubRequest>) {
    using R = PrivacyFilterScrubRequest;
    return json::record<R>(
        "PrivacyFilterScrubRequest", json::required("text", &R::text), json::required("sessionId", &R::session_id),
        json::required("turnId", &R::turn_id), json::required("profileId", &R::profile_id),
        json::defaulted("scrubberModel", &R::scrubber_model, [] { return default_scrubber_model(); }),
        json::defaulted("activeLayers", &R::active_layers, [] { return default_active_layers(); }),
        json::defaulted("context", &R::context), json::defaulted("passages", &R::passages),
        json::defaulted("local", &R::local));
}
constexpr auto json_record(json::tag<PrivacyFilterReverseRequest>) {
    using R = PrivacyFilterReverseRequest;
    return json::record<R>("PrivacyFilterReverseRequest", json::required("text", &R::text),
                           json::required("sessionId", &R::session_id), json::required("turnId", &R::turn_id),
                           json::required("profileId", &R::profile_id));
}
constexpr auto json_record(json::tag<PrivacyFilterWarmupRequest>) {
    using R = PrivacyFilterWarmupRequest;
    return json::record<R>("PrivacyFilterWarmupRequest", json::required("target", &R::target),
                           json::required("requestId", &R::request_id));
}
constexpr auto json_record(json::tag<PrivacyFilterInjectionCheckRequest>) {
    using R = PrivacyFilterInjectionCheckRequest;
    return json::record<R>("PrivacyFilterInjectionCheckRequest", json::required("text", &R::text),
                           json::required("injectionGuardModel", &R::injection_guard_model),
                           json::required("requestId", &R::request_id));
}
constexpr auto json_record(json::tag<ActiveLayerManifest>) {
    using R = ActiveLayerManifest;
    return json::record<R>("ActiveLayerManifest", json::required("activeLayers", &R::active_layers),
                           json::required("disabledCategories", &R::disabled_categories),
                           json::required("enabledParserOverlays", &R::enabled_parser_overlays),
                           json::required("layerHash", &R::layer_hash));
}
constexpr auto json_record(json::tag<DetectedSpan>) {
    using R = DetectedSpan;
    return json::record<R>("DetectedSpan", json::required("category", &R::category),
                           json::required<json::Usize>("start", &R::start), json::required<json::Usize>("end", &R::end),
                           json::required("confidence", &R::confidence));
}
constexpr auto json_record(json::tag<ScrubResult>) {
    using R = ScrubResult;
    return json::record<R>(
        "ScrubResult", json::required("cleanText", &R::clean_text), json::required("piiCount", &R::pii_count),
        json::required("categoryCounts", &R::category_counts),
        json::required("roundtripMapHash", &R::roundtrip_map_hash),
        json::required("cleanQueryHash", &R::clean_query_hash), json::required("queryHash", &R::query_hash),
        json::required("activeLayerManifest", &R::active_layer_manifest),
        json::optional("cleanContext", &R::clean_context).omit_none(),
        json::required("detectedInText", &R::detected_in_text), json::required("heldForRun", &R::held_for_run));
}
constexpr auto json_record(json::tag<RevealResult>) {
    using R = RevealResult;
    return json::record<R>("RevealResult", json::required("revealedText", &R::revealed_text),
                           json::required("unmappedPlaceholderCount", &R::unmapped_placeholder_count),
                           json::required("paraphrasedAwayCount", &R::paraphrased_away_count),
                           json::required("mapExisted", &R::map_existed));
}
constexpr auto json_record(json::tag<SidecarStatus>) {
    using R = SidecarStatus;
    return json::record<R>("SidecarStatus", json::required("running", &R::running), json::optional("pid", &R::pid),
                           json::optional("port", &R::port), json::optional("lastHealthOkMs", &R::last_health_ok_ms));
}
constexpr auto json_record(json::tag<SidecarCacheStatus>) {
    using R = SidecarCacheStatus;
    return json::record<R>("SidecarCacheStatus", json::required("gliner", &R::gliner),
                           json::required("presidio", &R::presidio), json::required("deberta", &R::deberta));
}
constexpr auto json_record(json::tag<ScrubResponse>) {
    using R = ScrubResponse;
    return json::record<R>("ScrubResponse", json::required("request_id", &R::request_id),
                           json::required("spans", &R::spans));
}
constexpr auto json_record(json::tag<InjectionCheckResponse>) {
    using R = InjectionCheckResponse;
    return json::record<R>("InjectionCheckResponse", json::required("request_id", &R::request_id),
                           json::required("verdict", &R::verdict), json::required("confidence", &R::confidence));
}
constexpr auto json_record(json::tag<DelegateResponse>) {
    using R = DelegateResponse;
    return json::record<R>("DelegateResponse", json::required("request_id", &R::request_id),
                           json::required("text", &R::text));
}
constexpr auto json_record(json::tag<HealthCheckResponse>) {
    using R = HealthCheckResponse;
    return json::record<R>("HealthCheckResponse", json::required("request_id", &R::request_id),
                           json::required("status", &R::status), json::required("loaded_models", &R::loaded_models));
}
constexpr auto json_record(json::tag<WarmupResponse>) {
    using R = WarmupResponse;
    return json::record<R>("WarmupResponse", json::required("request_id", &R::request_id),
                           json::required("target", &R::target), json::required("status", &R::status));
}
constexpr auto json_record(json::tag<ErrorResponse>) {
    using R = ErrorResponse;
    return json::record<R>("Error", json::optional("request_id", &R::request_id), json::required("code", &R::code),
                           json::required("message", &R::message));
}
constexpr auto json_union(json::tag<SidecarResponse>) {
    return json::internally_tagged<SidecarResponse>("SidecarResponse", "type", "scrub_response",
                                                    "injection_check_response", "delegate_response",
                                                    "health_check_response", "warmup_response", "error");
}

// A sidecar reply is read from its whole text with json::from_text; nothing
// but whitespace may follow.

}  // namespace ormalux::records
