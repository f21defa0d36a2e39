#pragma once
// The answer of create_local_profile and verify_local_profile: the state
// document as saved and the receipt of the command's audit seal.
#include <string>

#include "records/audit_chain.h"
#include "records/deep_freeze_records.h"

namespace ormalux::records {

struct ProfileSealResult {
    DeepFreezeState state;
    SealReceipt seal;
};

// {"state":<document>,"seal":<receipt>}, compact.
std::string profile_seal_result_to_json(const ProfileSealResult& result);

}  // namespace ormalux::records
