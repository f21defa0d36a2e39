#include "records/profile_seal_result.h"

namespace ormalux::records {

std::string profile_seal_result_to_json(const ProfileSealResult& result) {
    std::string out = "{\"state\":" + deep_freeze_state_to_json(result.state);
    out += ",\"seal\":" + seal_receipt_to_json(result.seal);
    out += '}';
    return out;
}

}  // namespace ormalux::records
