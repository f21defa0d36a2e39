/*
 * Joins two compactly written records into one JSON object by hand, state first and seal second.
 */
#include "records/profile_seal_result.h"

namespace ormalux::records {

std::string profile_seal_result_to_json(const ProfileSealResult& result) {
    std::string out = "{\"state\":" + json::write_compact(result.state);
    out += ",\"seal\":" + json::write_compact(result.seal);
    out += '}';
    return out;
}

}  // namespace ormalux::records
