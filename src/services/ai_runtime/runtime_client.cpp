/*
 * Puts typed calls on top of the plain HTTP exchange. check_loaded_model builds on
 * fetch_loaded_models and turns its error or its model list into one of four outcomes: probe
 * failed, nothing loaded, match or mismatch.
 */
#include "services/ai_runtime/runtime_client.h"

#include "services/ai_runtime/api_paths.h"
#include "util/text.h"

namespace ormalux::services::ai_runtime {

using records::LoadedModelCheck;

std::string local_runtime_base_url(const Endpoints& endpoints) { return endpoints.runtime; }

LocalResult<records::OllamaPsResponse> fetch_loaded_models(const Endpoints& endpoints) {
    ORMA_ASSIGN_OR_RETURN(const std::string body,
                          local_http_exchange(endpoints, local_get_request(endpoints, kPsPath), kProbeReadTimeoutMs));
    auto ps = json::from_text<records::OllamaPsResponse>(body);
    if (!ps) return Err{LocalHttpError::InvalidHttp};
    return std::move(ps.value());
}

LocalResult<std::string> post_generate(const Endpoints& endpoints, std::string_view body, uint32_t read_timeout_ms) {
    return local_http_exchange(endpoints, local_post_request(endpoints, kGeneratePath, body), read_timeout_ms);
}

LoadedModelCheck check_loaded_model(const Endpoints& endpoints, std::string_view intended_name) {
    const std::string intended(trim_white_space(intended_name));
    // Tested before the network is used, so a blank name costs no request.
    if (intended.empty()) return records::ProbeFailed{"", "intended model name is empty"};
    auto ps = fetch_loaded_models(endpoints);
    if (!ps) {
        switch (ps.error()) {
            case LocalHttpError::ConnectionRefused:
                return records::ProbeFailed{intended, "ollama_unreachable"};
            case LocalHttpError::Timeout:
                return records::ProbeFailed{intended, "ollama_timeout"};
            // Takes both InvalidHttp and Io.
            default:
                return records::ProbeFailed{intended, "ollama_invalid_response"};
        }
    }
    const auto& models = ps.value().models;
    if (models.empty()) return records::ModelNotLoaded{intended};
    // A match may sit anywhere in the list, while a mismatch names only the first loaded model:
    // with "a:1" and "b:2" loaded, "b:2" matches, and "b" yields a mismatch that reports "a:1".
    for (const auto& m : models)
        if (m.name == intended) return records::LoadedMatch{m.name};
    return records::LoadedMismatch{models.front().name, intended};
}

}  // namespace ormalux::services::ai_runtime
