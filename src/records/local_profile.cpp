/*
 * Reads the two local-profile requests from parsed JSON values into a Result, and writes the
 * status, report and session list as JSON text without whitespace.
 */
#include "records/local_profile.h"

namespace ormalux::records {

Result<CreateLocalProfileRequest> create_local_profile_request_from_json(const json::Value& value) {
    return json::from_value<CreateLocalProfileRequest>(value);
}

Result<VerifyLocalProfileRequest> verify_local_profile_request_from_json(const json::Value& value) {
    return json::from_value<VerifyLocalProfileRequest>(value);
}

std::string shell_status_to_json(const ShellStatus& status) { return json::write_compact(status); }

std::string self_healing_report_to_json(const SelfHealingReport& report) { return json::write_compact(report); }

// The entries become the top-level array, with no object around them.
std::string session_list_to_json(const std::vector<SessionListEntry>& entries) { return json::write_compact(entries); }

}  // namespace ormalux::records
