#pragma once
// The local profile sign-in: a display name and an Argon2id hash of the
// password in security/local-profile-credential.txt. Both commands record the
// outcome in the state document and seal it into the audit chain. The
// password itself never leaves these functions.
#include <string>

#include "app/app_handle.h"
#include "records/profile_seal_result.h"
#include "records/workspace_requests.h"
#include "util/result.h"

namespace ormalux::workspace {

// The stored PHC text, trimmed; "No local profile credential exists." when
// the file cannot be read.
Result<std::string> read_local_credential_hash(const AppHandle& app);

Result<records::ProfileSealResult> create_local_profile(const AppHandle& app,
                                                        const records::CreateLocalProfileRequest& request);
Result<records::ProfileSealResult> verify_local_profile(const AppHandle& app,
                                                        const records::VerifyLocalProfileRequest& request);

}  // namespace ormalux::workspace
