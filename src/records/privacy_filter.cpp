/*
 * Supplies the defaults for scrub requests that omit activeLayers or scrubberModel.
 */
#include "records/privacy_filter.h"

namespace ormalux::records {

std::vector<std::string> default_active_layers() { return {"global"}; }
std::string default_scrubber_model() { return "ORMA_PII_BUILTIN_v1"; }

}  // namespace ormalux::records
