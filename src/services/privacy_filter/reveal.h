#pragma once
// Placeholder reveal: puts the values of a turn's round-trip map back into
// the answer and measures how faithfully the answer kept the placeholders.
#include <cstdint>
#include <string>
#include <string_view>

#include "services/privacy_filter/scrub.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

struct RevealOutcome {
    std::string revealed_text;
    uint32_t unmapped_placeholder_count = 0;  // placeholder-form occurrences the map does not know
    uint32_t paraphrased_away_count = 0;      // map keys that occur nowhere in the text
};

// Fails only when the text is not UTF-8 or the search exceeds its limit.
Result<RevealOutcome> reverse_substitute(std::string_view text, const RoundtripMap& map);

}  // namespace ormalux::services::privacy_filter
