#pragma once
// What the core asks the local runtime outside a streamed run, all through the
// probe client (local_http.h): the loaded models, a non-streamed generate, and
// whether the intended model is the one loaded.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/endpoints.h"
#include "records/inference.h"
#include "services/ai_runtime/local_http.h"

namespace ormalux::services::ai_runtime {

inline constexpr uint32_t kProbeReadTimeoutMs = 1200;

// The runtime's base URL as the detection answer reports it.
std::string local_runtime_base_url(const Endpoints& endpoints);

// GET /api/ps read as the loaded-model list; a body that does not read is InvalidHttp.
LocalResult<records::OllamaPsResponse> fetch_loaded_models(const Endpoints& endpoints);

// POST /api/generate with `body`; the reply body.
LocalResult<std::string> post_generate(const Endpoints& endpoints, std::string_view body, uint32_t read_timeout_ms);

// Compares the trimmed intended name with the loaded models' names, byte for byte.
records::LoadedModelCheck check_loaded_model(const Endpoints& endpoints, std::string_view intended);

}  // namespace ormalux::services::ai_runtime
