/*
 * Writes a loaded model's summary as JSON through its record codec.
 */
#include "records/inference.h"

namespace ormalux::records {

void append_loaded_model_summary(json::CompactWriter& w, const OllamaLoadedModelSummary& m) {
    json::Codec<OllamaLoadedModelSummary>::write(w, m);
}

}  // namespace ormalux::records
