#pragma once
// The answer of create_local_profile and verify_local_profile: the state
// document as saved and the receipt of the command's audit seal.
#include "records/audit_chain.h"
#include "records/deep_freeze_records.h"

namespace ormalux::records {

struct ProfileSealResult {
    DeepFreezeState state;
    SealReceipt seal;
};

constexpr auto json_record(json::tag<ProfileSealResult>) {
    using R = ProfileSealResult;
    return json::record<R>("ProfileSealResult", json::required("state", &R::state), json::required("seal", &R::seal));
}

}  // namespace ormalux::records
