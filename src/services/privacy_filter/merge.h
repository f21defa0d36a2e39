#pragma once
// Entity overlay merge: the sidecar's entity spans become placeholders of the
// same kind as the built-in ones, merged into a scrub's outcome. Built-in
// replacements keep priority.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/privacy_filter.h"
#include "services/privacy_filter/scrub.h"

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

// Merges the spans into the outcome. Spans that touch a built-in replacement,
// or overlap an earlier kept span, are dropped. No value is given a
// placeholder in `written`, what the texts held already (a prompt's example),
// or the reveal would put the value in place of the model's copy of it.
ScrubOutcome merge_ner_overlay(ScrubOutcome outcome, const std::vector<LocatedSpan>& spans,
                               const std::set<std::string, std::less<>>& written = {});

}  // namespace ormalux::services::privacy_filter
