/*
 * Turns a typed request into one sidecar round trip: locate the script, make sure a sidecar runs,
 * send the request to its port, then sort the reply into the expected answer, an error the sidecar
 * reported, or a reply of the wrong kind. The two commands share ask and judge, while the scrub
 * pass runs the same steps itself with its own error texts. Nothing is kept here between calls;
 * the running sidecar lives in the registry passed in.
 */
#include "services/privacy_filter_sidecar/sidecar_calls.h"

#include <chrono>

#include "records/json/args.h"
#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/model_cache.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace ormalux::services::privacy_filter_sidecar {
namespace {

using namespace std::chrono_literals;
namespace sc = services::privacy_filter_sidecar;

// These limits go to the request alone. A start comes before it under its own greeting limit, so a
// check that must first start the sidecar can wait up to 30 s more for the greeting by default.
constexpr std::chrono::milliseconds kCheckLimit = 120s;
constexpr std::chrono::milliseconds kWarmupLimit = 600s;
constexpr std::chrono::milliseconds kScrubLimit = 120s;

// Locates and, when needed, starts the sidecar, then asks it one question.
// A failure of any step is that step's text, unchanged.
Result<records::SidecarResponse> ask(AppHandle& app, sc::SidecarRegistry& registry, const sc::SidecarRequest& request,
                                     std::chrono::milliseconds limit, const sc::LaunchOptions& launch) {
    ORMA_ASSIGN_OR_RETURN(auto where, sc::locate_sidecar_script(app));
    ORMA_ASSIGN_OR_RETURN(auto port, sc::ensure_sidecar_running(registry, where, launch));
    return sc::sidecar_request(port, request, limit);
}

// Expected and Answer cannot be deduced, so callers name them; Expected is the one reply kind that
// counts as success. A failed round trip returns before the variant is looked at. An ErrorResponse
// with code `busy` and message `try later` becomes "sidecar error: busy: try later".
template <class Expected, class Answer, class Make>
Result<Answer> judge(Result<records::SidecarResponse> reply, Make make) {
    ORMA_TRY(reply);
    if (auto* r = std::get_if<Expected>(&*reply)) return make(*r);
    if (auto* e = std::get_if<records::ErrorResponse>(&*reply))
        return err("sidecar error: " + e->code + ": " + e->message);
    return err("unexpected sidecar response: " + sc::debug_form(*reply));
}

// The scrub pass gets no request id from its caller, so one is made from the wall clock's
// nanoseconds. A clock set before 1970 gives `scrub-0`.
std::string scrub_request_id() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return "scrub-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

Result<InjectionCheckResult> privacy_filter_injection_check(AppHandle& app, sc::SidecarRegistry& registry,
                                                            const records::PrivacyFilterInjectionCheckRequest& request,
                                                            const sc::LaunchOptions& launch) {
    auto reply =
        ask(app, registry, sc::InjectionCheckRequest{request.request_id, request.injection_guard_model, request.text},
            kCheckLimit, launch);
    return judge<records::InjectionCheckResponse, InjectionCheckResult>(
        std::move(reply), [](const records::InjectionCheckResponse& r) {
            // The verdict is passed on as the sidecar gave it; no threshold is applied to the
            // confidence here.
            return InjectionCheckResult{r.verdict, r.confidence};
        });
}

Result<WarmupResult> privacy_filter_warmup_injection_guard(AppHandle& app, sc::SidecarRegistry& registry,
                                                           const records::PrivacyFilterWarmupRequest& request,
                                                           const sc::LaunchOptions& launch) {
    auto reply = ask(app, registry, sc::WarmupRequest{request.request_id, request.target}, kWarmupLimit, launch);
    return judge<records::WarmupResponse, WarmupResult>(std::move(reply), [](const records::WarmupResponse& r) {
        return WarmupResult{r.target, r.status};
    });
}

Result<std::vector<records::DetectedSpan>> sidecar_scrub_spans(AppHandle& app, SidecarRegistry& registry,
                                                               const std::string& model, const std::string& text) {
    ORMA_ASSIGN_OR_RETURN(auto where, sc::locate_sidecar_script(app));
    // Without launch options the default greeting limit holds. Errors from locating and starting
    // keep their own text; a failure of the request below gets the "sidecar IPC: " prefix.
    ORMA_ASSIGN_OR_RETURN(auto port, sc::ensure_sidecar_running(registry, where));
    auto reply = sc::sidecar_request(port, sc::ScrubRequest{scrub_request_id(), model, text}, kScrubLimit);
    ORMA_TRY_WITH(reply, "sidecar IPC: ");
    if (auto* r = std::get_if<records::ScrubResponse>(&*reply)) return std::move(r->spans);
    // Carries the message alone, where judge puts the error code before it.
    if (auto* e = std::get_if<records::ErrorResponse>(&*reply)) return err("sidecar error: " + e->message);
    return err("unexpected sidecar response: " + sc::debug_form(*reply));
}

}  // namespace ormalux::services::privacy_filter_sidecar
