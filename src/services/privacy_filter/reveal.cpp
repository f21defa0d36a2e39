/*
 * Finds the placeholder forms in an answer, compares them with the map in both directions for the
 * two counts, then builds the revealed text in one forward pass. Inserted values are not searched
 * again, so placeholder-like text inside a value stays as it is.
 */
#include "services/privacy_filter/reveal.h"

#include <map>

#include "util/utf8.h"

namespace ormalux::services::privacy_filter {
Result<RevealOutcome> reverse_substitute(std::string_view text, const RoundtripMap& map) {
    if (!is_valid_utf8(text)) return err("reveal: the text is not valid UTF-8");
    auto forms = find_placeholder_forms(text);
    ORMA_TRY_WITH(forms, "reveal: ");
    const std::vector<PlaceholderSpan>& found = *forms;

    std::map<std::string_view, uint32_t> occurrences;
    for (const PlaceholderSpan& f : found) ++occurrences[text.substr(f.start, f.end - f.start)];
    RevealOutcome out;
    // An unknown placeholder written twice adds two here, while a missing key below adds one.
    for (const auto& [placeholder, count] : occurrences)
        if (!map.count(std::string(placeholder))) out.unmapped_placeholder_count += count;
    for (const auto& entry : map)
        if (!occurrences.count(entry.first)) ++out.paraphrased_away_count;

    size_t at = 0;
    for (const PlaceholderSpan& f : found) {
        auto value = map.find(std::string(text.substr(f.start, f.end - f.start)));
        // `at` stays put, so the next append copies the unknown placeholder unchanged.
        if (value == map.end()) continue;
        out.revealed_text.append(text.substr(at, f.start - at));
        out.revealed_text += value->second;
        at = f.end;
    }
    out.revealed_text.append(text.substr(at));
    return out;
}

}  // namespace ormalux::services::privacy_filter
