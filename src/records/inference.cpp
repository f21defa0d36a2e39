#include "records/inference.h"

namespace ormalux::records {

Result<StartInferenceRequest> start_inference_request_from_value(const json::Value& v) {
    return json::from_value<StartInferenceRequest>(v);
}
Result<SyncLocalModelRequest> sync_local_model_request_from_value(const json::Value& v) {
    return json::from_value<SyncLocalModelRequest>(v);
}
Result<OllamaTagsResponse> ollama_tags_from_text(std::string_view text) {
    return json::from_text<OllamaTagsResponse>(text);
}
Result<OllamaPsResponse> ollama_ps_from_text(std::string_view text) { return json::from_text<OllamaPsResponse>(text); }

std::string write_loaded_model_check(const LoadedModelCheck& check) { return json::write_compact(check); }
std::string write_local_sync_result(const LocalSyncResult& result) { return json::write_compact(result); }

void append_model_summary(json::CompactWriter& w, const OllamaModelSummary& m) {
    json::Codec<OllamaModelSummary>::write(w, m);
}
void append_loaded_model_summary(json::CompactWriter& w, const OllamaLoadedModelSummary& m) {
    json::Codec<OllamaLoadedModelSummary>::write(w, m);
}

}  // namespace ormalux::records
