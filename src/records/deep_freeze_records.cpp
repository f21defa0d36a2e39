/*
 * Builds the signed-out shell state; consent and the linked account stay without value.
 */
#include "records/deep_freeze_records.h"

namespace ormalux::records {

DeepFreezeState default_deep_freeze_state() {
    DeepFreezeState s;
    // A default-made struct holds 0 here, so the builder sets it.
    s.schema_version = 1;
    s.ai_consent_version = "1.0";
    s.preferences = default_shell_preferences();
    s.profile.profile_id = "local-signed-out";
    s.profile.auth_status = AuthStatus::SignedOut;
    return s;
}

}  // namespace ormalux::records
