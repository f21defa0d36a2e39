#pragma once
// The page's entry to local generation: start_inference_stream answers at
// once with a request id and the run reports only through "inference://stream"
// events (one per text piece, then exactly one closing event: done, aborted or
// error); abort_inference_stream stops a run by its id, and a watchdog closes
// the run by force when the cancel has not taken effect within 2 seconds.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "records/inference.h"
#include "services/inference_gateway/abort_registry.h"
#include "util/result.h"
#include "util/running_calls.h"

namespace ormalux {

// What a run shares with the abort watchdog besides the done flag: the values
// of its closing record, and the lock under which every event of the run is
// emitted, so that nothing of the run can reach the page after its closing
// event.
struct InferenceRun {
    std::string request_id;
    std::string model;
    records::InferenceProtocol protocol = records::InferenceProtocol::chat;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<uint32_t> tokens_emitted{0};
    std::mutex emit_mu;
};

}  // namespace ormalux

namespace ormalux::services::inference_gateway {

inline constexpr const char* kStreamEvent = "inference://stream";
inline constexpr std::chrono::milliseconds kAbortGrace{2000};

// How the abort watchdog waits out kAbortGrace: sleep_for (util/task_runtime.h)
// in the program; a test passes a wait it ends itself, so that it drives the
// grace instead of sleeping through it. False when stopped first (the task
// runtime shuts down).
using GraceWait = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

// A random version-4 UUID, lowercase and hyphenated.
std::string new_request_id();

// The host's registries a run is kept in: the running streams (for the
// abort) and the local work the safe shutdown ends. Both belong to the host
// behind `app`, which the run's tasks hold until they end.
struct StreamRegistries {
    AbortRegistry& streams;
    RunningCalls& local_work;
};

// `app` is held by the run's tasks until they end; its events must follow
// the command's answer (the bridge's handle does that).
Result<std::string> start_inference_stream(std::shared_ptr<AppHandle> app, StreamRegistries registries,
                                           const Endpoints& endpoints, const records::StartInferenceRequest& request);

// Cancels the run and starts its watchdog, which waits the grace through
// `wait_grace` and then closes the run if it has not closed itself.
void abort_inference_stream(std::shared_ptr<AppHandle> app, AbortRegistry& streams, const std::string& request_id,
                            GraceWait wait_grace);

}  // namespace ormalux::services::inference_gateway
