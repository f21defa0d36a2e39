#pragma once
// The sidecar's wire: one TCP connection to 127.0.0.1 per request; each
// message is a 4-byte big-endian length and that many bytes of one JSON
// object tagged by "type". The core writes one request and reads one reply
// (none for "shutdown"); replies over 16 MiB are refused before their body is
// read or any room is made for it.
//
// Used by the commands that ask the sidecar something, and by the safe
// shutdown's cooperative stage:
//   sidecar_request_with_timeout(port, Shutdown{}, std::chrono::milliseconds(500));
// which writes exactly 00 00 00 12 {"type":"shutdown"} and reads nothing.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "records/json/record.h"
#include "records/privacy_filter.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter_sidecar {

// ---- requests ----------------------------------------------------------------

struct ScrubRequest {
    std::string request_id, scrubber_model, text;
};
struct InjectionCheckRequest {
    std::string request_id, injection_guard_model, text;
};
struct DelegateRequest {
    std::string request_id, target_model, prompt;
};
struct HealthCheck {
    std::string request_id;
};
struct WarmupRequest {
    std::string request_id, target;
};
struct Shutdown {};

using SidecarRequest =
    std::variant<ScrubRequest, InjectionCheckRequest, DelegateRequest, HealthCheck, WarmupRequest, Shutdown>;

constexpr auto json_record(json::tag<ScrubRequest>) {
    using R = ScrubRequest;
    return json::record<R>("ScrubRequest", json::required("request_id", &R::request_id),
                           json::required("scrubber_model", &R::scrubber_model), json::required("text", &R::text));
}
constexpr auto json_record(json::tag<InjectionCheckRequest>) {
    using R = InjectionCheckRequest;
    return json::record<R>("InjectionCheckRequest", json::required("request_id", &R::request_id),
                           json::required("injection_guard_model", &R::injection_guard_model),
                           json::required("text", &R::text));
}
constexpr auto json_record(json::tag<DelegateRequest>) {
    using R = DelegateRequest;
    return json::record<R>("DelegateRequest", json::required("request_id", &R::request_id),
                           json::required("target_model", &R::target_model), json::required("prompt", &R::prompt));
}
constexpr auto json_record(json::tag<HealthCheck>) {
    using R = HealthCheck;
    return json::record<R>("HealthCheck", json::required("request_id", &R::request_id));
}
constexpr auto json_record(json::tag<WarmupRequest>) {
    using R = WarmupRequest;
    return json::record<R>("WarmupRequest", json::required("request_id", &R::request_id),
                           json::required("target", &R::target));
}
constexpr auto json_record(json::tag<Shutdown>) { return json::record<Shutdown>("Shutdown"); }
constexpr auto json_union(json::tag<SidecarRequest>) {
    return json::internally_tagged<SidecarRequest>("SidecarRequest", "type", "scrub_request", "injection_check_request",
                                                   "delegate_request", "health_check", "warmup_request", "shutdown");
}

// The frame body of a request is its json::write_compact: "type" first, then
// the case's keys in their order.

// ---- replies ------------------------------------------------------------------

// The largest reply body accepted.
inline constexpr uint32_t kMaxReplyBytes = 16u * 1024 * 1024;

// The reply as a reader of logs sees it, e.g.
//   ScrubResponse { request_id: "x", spans: [DetectedSpan { category: "P", start: 0, end: 4, confidence: 0.9 }] }
std::string debug_form(const records::SidecarResponse& reply);
// A text in double quotes with backslash escapes, as debug_form writes strings.
std::string debug_quoted(std::string_view text);

// ---- the exchange -----------------------------------------------------------------

// One request and its reply under a limit on the whole call, connecting
// included. The error texts begin with the step that failed: "connect: ",
// "serialize: ", "write len: ", "write body: ", "read len: ", "response too
// large: N bytes", "read body: ", "deserialize: "; an early end of the stream
// reads "early eof". When the limit passes, the connection is closed and the
// error is "timeout after 500ms" (whole seconds as "120s"). For "shutdown"
// nothing is read and the reply is a made-up HealthCheckResponse {request_id
// "shutdown", status "ok", no models}.
Result<records::SidecarResponse> sidecar_request_with_timeout(uint16_t port, const SidecarRequest& request,
                                                              std::chrono::milliseconds limit);

// The commands' entry: sidecar_request_with_timeout unchanged.
inline Result<records::SidecarResponse> sidecar_request(uint16_t port, const SidecarRequest& request,
                                                        std::chrono::milliseconds limit) {
    return sidecar_request_with_timeout(port, request, limit);
}

// "120s" for whole seconds, "500ms" otherwise.
std::string duration_text(std::chrono::milliseconds limit);

}  // namespace ormalux::services::privacy_filter_sidecar
