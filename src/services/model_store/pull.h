#pragma once
// Pulling a model into the local runtime: POST /api/pull with a streamed NDJSON
// answer, one "ai_runtime:pull_progress" event per readable line, audit
// records for the start, the milestones 5/25/50/75/95 and the outcome, and
// cancellation through the pull registry.
//
//   auto r = pull_model(app, {pulls, local_work}, endpoints, request);   // blocks until the pull ends
//   if (!r) answer(json::to_value(r.error()));
//
// Beyond the runtime's contract, three guards: a request whose licence was not
// accepted is refused before anything happens, a line longer than
// kMaxPullLineBytes ends the pull as dropped, and a success line at the very
// end of the body without its line feed still counts as success.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "records/coded_error.h"
#include "records/json/record.h"
#include "records/model_store_requests.h"
#include "services/model_store/pull_registry.h"
#include "util/result.h"
#include "util/running_calls.h"

namespace ormalux::services::model_store {

enum class PullErrorCode {
    ollama_unreachable,
    ollama_dropped,
    network,
    disk_full,
    model_not_found,
    rate_limited,
    checksum_mismatch,
    cancelled,
    invalid_input,
    unknown,
};

constexpr auto json_enum(json::tag<PullErrorCode>) {
    return json::words("ollama_unreachable", "ollama_dropped", "network", "disk_full", "model_not_found",
                       "rate_limited", "checksum_mismatch", "cancelled", "invalid_input", "unknown");
}
using PullError = CodedError<PullErrorCode>;

// One line of the runtime's pull stream.
struct OllamaPullLine {
    std::optional<std::string> status;
    std::optional<std::string> digest;
    std::optional<uint64_t> total;
    std::optional<uint64_t> completed;
    std::optional<std::string> error;
};
constexpr auto json_record(json::tag<OllamaPullLine>) {
    using R = OllamaPullLine;
    return json::record<R>("OllamaPullLine", json::optional("status", &R::status), json::optional("digest", &R::digest),
                           json::optional("total", &R::total), json::optional("completed", &R::completed),
                           json::optional("error", &R::error));
}

// The payload of "ai_runtime:pull_progress", written in this key order.
struct PullProgress {
    std::string model_id;
    std::string status;
    std::optional<uint32_t> percent;
    std::optional<uint64_t> bytes_completed;
    std::optional<uint64_t> bytes_total;
    std::string raw_status;
    bool operator==(const PullProgress&) const = default;
};
constexpr auto json_record(json::tag<PullProgress>) {
    using R = PullProgress;
    return json::record<R>("PullProgress", json::required("modelId", &R::model_id),
                           json::required("status", &R::status), json::optional("percent", &R::percent),
                           json::optional("bytesCompleted", &R::bytes_completed),
                           json::optional("bytesTotal", &R::bytes_total), json::required("rawStatus", &R::raw_status));
}

inline constexpr std::string_view kPullProgressEvent = "ai_runtime:pull_progress";
inline constexpr size_t kMaxPullLineBytes = 1 << 20;

// ASCII-lower-cased, then "pulling manifest…" -> "manifest", "downloading…" and
// "pulling…" -> "downloading", "verifying…", "writing…", exactly "success";
// anything else stays lower-cased.
std::string normalize_pull_status(std::string_view raw);
// For a pull answer outside 200..299.
PullError classify_pull_http_error(uint16_t status, std::string_view body);
// For the `error` text of a stream line.
PullError classify_pull_stream_error(std::string_view error);
// completed / total * 100 in doubles, clamped to 0..100 and truncated; none
// without a total.
std::optional<uint32_t> pull_percent(uint64_t completed, uint64_t total);
// The largest milestone above `last` (-1: none yet) and at most `percent`.
std::optional<int> next_milestone(int last, uint32_t percent);

// The host's registries a pull is kept in: the running pulls (for the
// cancel) and the local work the safe shutdown ends.
struct PullRegistries {
    PullRegistry& pulls;
    RunningCalls& local_work;
};

// Runs the whole pull (identifier checks, runtime check, registration, stream,
// records, deregistration). Blocks; `app` receives the events.
Status<PullError> pull_model(AppHandle& app, PullRegistries registries, const Endpoints& endpoints,
                             const records::PullModelRequest& request);

// Signals the running pull of `model_id`, if any; the pull answers
// "cancelled" once it notices. An invalid id is refused with invalid_input.
Status<PullError> cancel_pull(PullRegistry& pulls, std::string_view model_id);

}  // namespace ormalux::services::model_store
