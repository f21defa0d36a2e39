#pragma once
// Sealed privacy-filter exchanges: the request is condensed into a payload
// object whose canonical text is hashed into the chain line, and the payload
// itself is kept beside the chain in the day's audit metadata file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/audit_chain.h"
#include "records/audit_seal.h"
#include "records/json/value.h"
#include "util/result.h"

namespace ormalux::audit {

inline constexpr std::string_view kInjectionGuardOff = "INJECTION_GUARD_OFF";

// The payload object of an exchange (keys sorted at every depth when written).
json::Value privacy_filter_payload(const PrivacyFilterSealRequest& request);

// Seals the exchange with {"sealHash","payload"} kept in the metadata file of
// the seal's own day: a seal whose metadata cannot be stored answers the
// failure and leaves the chain, its anchor and the metadata as they were.
Result<SealReceipt> privacy_filter_seal_event(const std::filesystem::path& data_dir,
                                              const PrivacyFilterSealRequest& request);

// Seals `request` with `payload`'s canonical text as its payload hash, and
// keeps the payload in the metadata file the same way.
Result<SealReceipt> seal_with_metadata(const std::filesystem::path& data_dir, AuditSealRequest request,
                                       json::Value payload);

// A day's metadata entries in file order; unreadable lines are skipped.
Result<std::vector<AuditMetaEntry>> vault_read_meta_for_date(const std::filesystem::path& data_dir,
                                                             std::string_view date);

}  // namespace ormalux::audit
