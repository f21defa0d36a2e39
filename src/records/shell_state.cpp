/*
 * Builds the state of a signed-out user with default preferences, and converts DeepFreezeState to
 * and from JSON. Both readers hand back a Result, so the caller must check it before using the
 * state.
 */
#include "records/shell_state.h"

namespace ormalux::records {

DeepFreezeState default_deep_freeze_state() {
    DeepFreezeState s;
    // ShellStatus in workspace_requests.h sets its own "1.0" as the default consent version.
    s.schema_version = 1;
    s.ai_consent_version = "1.0";
    s.preferences = default_shell_preferences();
    s.profile.profile_id = "local-signed-out";
    s.profile.auth_status = AuthStatus::SignedOut;
    return s;
}

Result<DeepFreezeState> deep_freeze_state_from_text(std::string_view text) {
    return json::from_text<DeepFreezeState>(text);
}

Result<DeepFreezeState> deep_freeze_state_from_json(const json::Value& value) {
    return json::from_value<DeepFreezeState>(value);
}

std::string deep_freeze_state_to_json(const DeepFreezeState& state) { return json::write_compact(state); }

std::string deep_freeze_state_to_pretty_json(const DeepFreezeState& state) { return json::write_indented(state); }

}  // namespace ormalux::records
