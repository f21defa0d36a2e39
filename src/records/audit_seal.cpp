/*
 * Fills both sealing requests from JSON values that are already parsed; the header's json_record
 * tables decide which keys are required.
 */
#include "records/audit_seal.h"

#include "records/json/record.h"

namespace ormalux {

Result<AuditSealRequest> audit_seal_request_from_value(const json::Value& v) {
    return json::from_value<AuditSealRequest>(v);
}

Result<PrivacyFilterSealRequest> privacy_filter_seal_request_from_value(const json::Value& v) {
    return json::from_value<PrivacyFilterSealRequest>(v);
}

}  // namespace ormalux
