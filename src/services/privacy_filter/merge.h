#pragma once
// The sidecar's entity spans, as the scrub's detectors take them: cut out of
// the text they were found in, their categories as placeholder names.
#include <string>
#include <string_view>
#include <vector>

#include "records/privacy_filter.h"

namespace ormalux::services::privacy_filter {

struct LocatedSpan {
    std::string category;
    size_t start = 0, end = 0;  // byte offsets into the unscrubbed text
    std::string value;
};

// Keeps the spans whose range fits the text and cuts whole characters; their
// value is the text they cover. In the sidecar's order.
std::vector<LocatedSpan> locate_detected_spans(const std::vector<records::DetectedSpan>& spans, std::string_view text);

// An entity category as a placeholder name the reveal recognises: ASCII
// letters upper-cased, every other run of characters one "_", no "_" at the
// ends, and "ENTITY" in front when nothing is left or it would begin with a
// digit.
std::string normalize_entity_category(std::string_view category);

}  // namespace ormalux::services::privacy_filter
