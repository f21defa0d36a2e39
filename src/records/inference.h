#pragma once
// Local inference records: the page's requests (start a stream, sync a model),
// the runtime's replies listing installed and loaded models, and the answers
// that go back to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::records {

enum class InferenceRole { system, user, assistant };
enum class InferenceProtocol { chat, generate };

const char* inference_protocol_word(InferenceProtocol p);

struct InferenceMessage {
    InferenceRole role = InferenceRole::user;
    std::string content;
};

struct InferenceOptions {
    std::optional<float> temperature;
    std::optional<uint32_t> numPredict;
    std::optional<float> topP;
    std::optional<std::vector<std::string>> stop;
};

struct StartInferenceRequest {
    std::string model;
    std::optional<std::string> baseUrl;
    std::optional<InferenceProtocol> protocol;
    std::vector<InferenceMessage> messages;
    std::optional<InferenceOptions> options;
    std::optional<std::string> persistenceMode;
    std::optional<std::string> verifiedInferenceModel;
};

struct SyncLocalModelRequest {
    std::string model;
    std::optional<std::string> keep_alive;
};

struct OllamaModelDetails {
    std::optional<std::string> format;
    std::optional<std::string> family;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization_level;
};

struct OllamaModelSummary {
    std::string name;
    std::optional<std::string> model;
    std::optional<std::string> modified_at;
    std::optional<uint64_t> size;
    std::optional<std::string> digest;
    std::optional<OllamaModelDetails> details;
};

struct OllamaTagsResponse {
    std::vector<OllamaModelSummary> models;
};

struct OllamaLoadedModelSummary {
    std::string name;
    std::optional<std::string> model;
    std::optional<uint64_t> size;
    std::optional<std::string> digest;
    std::optional<OllamaModelDetails> details;
    std::optional<std::string> expires_at;
    std::optional<uint64_t> size_vram;
};

struct OllamaPsResponse {
    std::vector<OllamaLoadedModelSummary> models;
};

// The loaded-model check, tagged by "kind".
struct LoadedModelCheck {
    enum class Kind { match, mismatch, not_loaded, probe_failed };
    Kind kind = Kind::probe_failed;
    std::string loaded;    // match, mismatch
    std::string intended;  // mismatch, not_loaded, probe_failed
    std::string reason;    // probe_failed
    bool operator==(const LoadedModelCheck&) const = default;
};

struct LocalSyncResult {
    std::string provider;
    std::string model;
    bool synced = false;
    std::string message;
};

}  // namespace ormalux::records
