#pragma once
// The five commands of local inference: detect_local_ai_runtime,
// sync_local_ai_model, verify_local_model_loaded (synchronous),
// start_inference_stream and abort_inference_stream (asynchronous).
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::inference {

// `endpoints.runtime` is where the probes, the sync and a stream without a
// base URL go.
void register_inference_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::inference
