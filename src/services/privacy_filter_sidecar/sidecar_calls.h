#pragma once
// The privacy-filter commands that reach the sidecar or report on it:
// injection check and warm-up (each one question to the sidecar, started
// first when none runs; every failure is the command's error), the sidecar's
// status, and its model cache's status and deletion.
#include <string>

#include "app/app_handle.h"
#include "records/json/record.h"
#include "records/privacy_filter.h"
#include "services/privacy_filter_sidecar/sidecar_process.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter_sidecar {

struct InjectionCheckResult {
    std::string verdict;
    float confidence = 0;  // a non-finite value is written as null
};
struct WarmupResult {
    std::string target, status;
};

constexpr auto json_record(json::tag<InjectionCheckResult>) {
    using R = InjectionCheckResult;
    return json::record<R>("InjectionCheckResult", json::required("verdict", &R::verdict),
                           json::required("confidence", &R::confidence));
}
constexpr auto json_record(json::tag<WarmupResult>) {
    using R = WarmupResult;
    return json::record<R>("WarmupResult", json::required("target", &R::target), json::required("status", &R::status));
}

Result<InjectionCheckResult> privacy_filter_injection_check(
    AppHandle& app, services::privacy_filter_sidecar::SidecarRegistry& registry,
    const records::PrivacyFilterInjectionCheckRequest& request,
    const services::privacy_filter_sidecar::LaunchOptions& launch = {});
Result<WarmupResult> privacy_filter_warmup_injection_guard(
    AppHandle& app, services::privacy_filter_sidecar::SidecarRegistry& registry,
    const records::PrivacyFilterWarmupRequest& request,
    const services::privacy_filter_sidecar::LaunchOptions& launch = {});

// The entity spans the sidecar model `model` finds in `text`, for the scrub's
// sidecar pass; the error is the text its log line carries.
Result<std::vector<records::DetectedSpan>> sidecar_scrub_spans(AppHandle& app, SidecarRegistry& registry,
                                                               const std::string& model, const std::string& text);

}  // namespace ormalux::services::privacy_filter_sidecar
