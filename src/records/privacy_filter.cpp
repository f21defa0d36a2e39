#include "records/privacy_filter.h"

#include "services/privacy_filter/layers.h"

namespace ormalux::records {

std::vector<std::string> default_active_layers_for_request() { return privacy_filter::default_active_layers(); }
std::string default_scrubber_model_for_request() { return privacy_filter::default_scrubber_model(); }

Result<SidecarResponse> deserialize_sidecar_response(std::string_view text) {
    return json::from_text<SidecarResponse>(text);
}

}  // namespace ormalux::records
