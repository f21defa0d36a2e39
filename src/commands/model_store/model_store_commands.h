#pragma once
// The commands of the model store: local runtime pulls and deletes
// (ai_runtime_pull_model, ai_runtime_pull_cancel, ai_runtime_delete_model),
// the storage facts (ai_runtime_get_storage_path, ai_runtime_get_free_space),
// and link opening (ai_runtime_open_external_url, open_url_in_browser). The
// Hugging Face half of the model store is commands/hf_hub.
#include "app/endpoints.h"

namespace ormalux::bridge {
class Dispatcher;
}

namespace ormalux::commands::model_store {

// `endpoints.runtime` is the local runtime.
void register_model_store_commands(bridge::Dispatcher& dispatcher, const Endpoints& endpoints);

}  // namespace ormalux::commands::model_store
