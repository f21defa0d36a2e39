#pragma once
// The five commands of local inference: detect_local_ai_runtime,
// sync_local_ai_model, verify_local_model_loaded (synchronous),
// start_inference_stream and abort_inference_stream (asynchronous).
#include "app/endpoints.h"
#include "services/inference_gateway/local_stream.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::inference {

// `endpoints.runtime` is where the probes, the sync and a stream without a
// base URL go.
// The abort watchdog waits its grace through `wait_grace`; the first form
// passes sleep_for, the program's real wait.
void register_inference_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);
void register_inference_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints,
                                 services::inference_gateway::GraceWait wait_grace);

}  // namespace ormalux::commands::inference
