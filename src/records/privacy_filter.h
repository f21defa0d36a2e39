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

struct PrivacyFilterScrubRequest {
    std::string text, sessionId, turnId, profileId;
    std::string scrubberModel;
    std::vector<std::string> activeLayers;
};

struct PrivacyFilterReverseRequest {
    std::string text, sessionId, turnId, profileId;
};

struct PrivacyFilterWarmupRequest {
    std::string target, requestId;
};

struct PrivacyFilterInjectionCheckRequest {
    std::string text, injectionGuardModel, requestId;
};

struct ActiveLayerManifest {
    std::vector<std::string> activeLayers;
    std::vector<std::string> disabledCategories;
    std::vector<std::string> enabledParserOverlays;
    std::string layerHash;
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
    std::string cleanText;
    uint32_t piiCount = 0;
    std::map<std::string, uint32_t> categoryCounts;
    std::string roundtripMapHash, cleanQueryHash, queryHash;
    ActiveLayerManifest activeLayerManifest;
};

struct RevealResult {
    std::string revealedText;
    uint32_t unmappedPlaceholderCount = 0;
    uint32_t paraphrasedAwayCount = 0;
    bool mapExisted = false;
};

struct SidecarStatus {
    bool running = false;
    std::optional<uint32_t> pid;
    std::optional<uint16_t> port;
    std::optional<uint64_t> lastHealthOkMs;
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

constexpr auto json_record(json::tag<PrivacyFilterScrubRequest>) {
    using R = PrivacyFilterScrubRequest;
    return json::record<R>("PrivacyFilterScrubRequest", json::required("text", &R::text),
                           json::required("sessionId", &R::sessionId), json::required("turnId", &R::turnId),
                           json::required("profileId", &R::profileId),
                           json::defaulted("scrubberModel", &R::scrubberModel, [] { return default_scrubber_model(); }),
                           json::defaulted("activeLayers", &R::activeLayers, [] { return default_active_layers(); }));
}
constexpr auto json_record(json::tag<PrivacyFilterReverseRequest>) {
    using R = PrivacyFilterReverseRequest;
    return json::record<R>("PrivacyFilterReverseRequest", json::required("text", &R::text),
                           json::required("sessionId", &R::sessionId), json::required("turnId", &R::turnId),
                           json::required("profileId", &R::profileId));
}
constexpr auto json_record(json::tag<PrivacyFilterWarmupRequest>) {
    using R = PrivacyFilterWarmupRequest;
    return json::record<R>("PrivacyFilterWarmupRequest", json::required("target", &R::target),
                           json::required("requestId", &R::requestId));
}
constexpr auto json_record(json::tag<PrivacyFilterInjectionCheckRequest>) {
    using R = PrivacyFilterInjectionCheckRequest;
    return json::record<R>("PrivacyFilterInjectionCheckRequest", json::required("text", &R::text),
                           json::required("injectionGuardModel", &R::injectionGuardModel),
                           json::required("requestId", &R::requestId));
}
constexpr auto json_record(json::tag<ActiveLayerManifest>) {
    using R = ActiveLayerManifest;
    return json::record<R>("ActiveLayerManifest", json::required("activeLayers", &R::activeLayers),
                           json::required("disabledCategories", &R::disabledCategories),
                           json::required("enabledParserOverlays", &R::enabledParserOverlays),
                           json::required("layerHash", &R::layerHash));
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
        "ScrubResult", json::required("cleanText", &R::cleanText), json::required("piiCount", &R::piiCount),
        json::required("categoryCounts", &R::categoryCounts), json::required("roundtripMapHash", &R::roundtripMapHash),
        json::required("cleanQueryHash", &R::cleanQueryHash), json::required("queryHash", &R::queryHash),
        json::required("activeLayerManifest", &R::activeLayerManifest));
}
constexpr auto json_record(json::tag<RevealResult>) {
    using R = RevealResult;
    return json::record<R>("RevealResult", json::required("revealedText", &R::revealedText),
                           json::required("unmappedPlaceholderCount", &R::unmappedPlaceholderCount),
                           json::required("paraphrasedAwayCount", &R::paraphrasedAwayCount),
                           json::required("mapExisted", &R::mapExisted));
}
constexpr auto json_record(json::tag<SidecarStatus>) {
    using R = SidecarStatus;
    return json::record<R>("SidecarStatus", json::required("running", &R::running), json::optional("pid", &R::pid),
                           json::optional("port", &R::port), json::optional("lastHealthOkMs", &R::lastHealthOkMs));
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
