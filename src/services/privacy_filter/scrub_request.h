#pragma once
// The scrub and reveal commands: privacy_filter_scrub replaces personal data
// and secrets in outgoing text and stores the turn's placeholder map
// encrypted; privacy_filter_reverse_substitute puts the values back into the
// answer.
#include "app/app_handle.h"
#include "records/privacy_filter.h"
#include "services/privacy_filter/map_store.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

// The most text one scrub takes, the text and its context together: far more
// than any model's context window holds, and a scrub's memory stays bounded.
inline constexpr size_t kScrubTextCap = 8u << 20;

// `sidecar` is the host's, for a scrub whose model is the sidecar's;
// `known_values` the host's too: the chat read last kept ready, and what
// local turns found while the keyring could not be reached. The scrub opens
// the chat's memory, finds and masks the request's values with it, and
// remembers what the turn gave (chat_memory.h). The keyring is asked for the
// round-trip key only when the chat has something stored or the scrub finds
// something to store.
Result<records::ScrubResult> privacy_filter_scrub(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& sidecar,
                                                  KnownValuesCache& known_values,
                                                  const records::PrivacyFilterScrubRequest& request);
Result<records::RevealResult> privacy_filter_reverse_substitute(AppHandle& app, KnownValuesCache& known_values,
                                                                const records::PrivacyFilterReverseRequest& request);

}  // namespace ormalux::services::privacy_filter
