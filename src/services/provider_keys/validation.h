#pragma once
// Checking one stored key against its provider with a single cheap request
// (at most 5 seconds to the response head; the body is never read), then
// recording the outcome in the key's manifest entry and sealing it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/endpoints.h"
#include "records/provider_key_requests.h"
#include "util/result.h"

namespace ormalux::services::provider_keys {

struct ProbeOutcome {
    records::KeyValidationStatus status = records::KeyValidationStatus::unreachable;
    std::optional<uint16_t> http_status;  // none when no answer came (or no request was made)
    bool operator==(const ProbeOutcome&) const = default;
};

// One request to the provider's API root in `endpoints`: 2xx is reachable,
// 401 and 403 auth_failed, any other status unreachable; no answer within
// 5 seconds, a failed connection, a secret that cannot go into a header, or a
// provider id outside "claude", "deepseek", "kimi", "brave_search" and
// "tavily_search" (no request) are unreachable without a status. No redirect
// is followed.
ProbeOutcome probe_provider_key(const Endpoints& endpoints, std::string_view provider_id, std::string_view secret);

// Reads the key's secret (its errors end the command before any request),
// probes, records the outcome (its errors, such as "entry_not_found", end the
// command unsealed), seals "audit.provider.key_validated" and answers the
// updated entry with the status seen.
Result<records::ProviderKeyValidateResult> provider_key_validate(const std::filesystem::path& data_dir,
                                                                 const Endpoints& endpoints,
                                                                 const records::ProviderKeyValidateRequest& request);

}  // namespace ormalux::services::provider_keys
