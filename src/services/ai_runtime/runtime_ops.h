#pragma once
// The runtime operations outside a streamed run: detecting the runtime and its
// models, loading (syncing) a model and holding it for a keep-alive time, and
// unloading every loaded model at shutdown. All go through the probe client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/endpoints.h"
#include "records/inference.h"

namespace ormalux::services::ai_runtime {

enum class RuntimeStatus { missing, unreachable, invalid_response, no_models, detected };
constexpr auto json_enum(json::tag<RuntimeStatus>) {
    return json::words("missing", "unreachable", "invalid_response", "no_models", "detected");
}

struct RuntimeDetection {
    std::string provider = "ollama";
    std::string base_url;
    RuntimeStatus status = RuntimeStatus::missing;
    std::vector<records::OllamaModelSummary> models;
    std::vector<records::OllamaLoadedModelSummary> loaded_models;
    std::string message;
};
constexpr auto json_record(json::tag<RuntimeDetection>) {
    using R = RuntimeDetection;
    return json::record<R>("RuntimeDetection", json::required("provider", &R::provider),
                           json::required("base_url", &R::base_url), json::required("status", &R::status),
                           json::required("models", &R::models), json::required("loaded_models", &R::loaded_models),
                           json::required("message", &R::message));
}

struct UnloadModelResult {
    std::string model;
    bool success = false;
    std::optional<std::string> error;
};
constexpr auto json_record(json::tag<UnloadModelResult>) {
    using R = UnloadModelResult;
    return json::record<R>("UnloadModelResult", json::required("model", &R::model),
                           json::required("success", &R::success), json::optional("error", &R::error));
}

struct LocalUnloadSummary {
    std::vector<UnloadModelResult> per_model;
    uint64_t attempted_count = 0;
    uint64_t unloaded_count = 0;
    uint64_t failed_count = 0;
};
// The per-model results as JSON values (keys error, model, success).
json::Value unload_results_value(const LocalUnloadSummary& summary);

inline constexpr uint32_t kSyncReadTimeoutMs = 120000;
inline constexpr uint32_t kUnloadReadTimeoutMs = 5000;

// Never fails: every outcome is a status with its message. Seals
// "audit.ai_runtime.detected".
RuntimeDetection detect_local_ai_runtime(AppHandle& app, const Endpoints& endpoints);

// The sync body (keys keep_alive, model, prompt, stream), for a trimmed model.
std::string sync_request_body(const std::string& model, const std::optional<std::string>& keep_alive);

// Loads the model; seals "audit.ai_runtime.model_synced" on success.
Result<records::LocalSyncResult> sync_local_ai_model(AppHandle& app, const Endpoints& endpoints,
                                                     const records::SyncLocalModelRequest& request);

// Asks the runtime to drop every loaded model, one after the other; failures
// are reported per model, never as an error. Blocks (run it on the blocking pool).
LocalUnloadSummary unload_local_model(const Endpoints& endpoints);

}  // namespace ormalux::services::ai_runtime
