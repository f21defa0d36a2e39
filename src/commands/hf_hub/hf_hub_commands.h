#pragma once
// The Hugging Face half of the model store: ai_runtime_hf_pull_model,
// ai_runtime_hf_pull_cancel, ai_runtime_hf_cache_scan and
// ai_runtime_hf_delete_model, all asynchronous.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::hf_hub {

// `endpoints.hub_root` is the hub (HF_ENDPOINT, when set, takes its place).
void register_hf_hub_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::hf_hub
