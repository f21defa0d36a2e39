/*
 * Builds, recognises and takes apart placeholders of the form [NAME_NN], and writes a placeholder
 * map as compact JSON. The number is whatever follows the last underscore, so names may hold
 * underscores themselves.
 */
#include "services/privacy_filter/scrub.h"

#include "records/json/scalar_text.h"
#include "services/privacy_filter/regex.h"

namespace ormalux::services::privacy_filter {

// [API_KEY_03] gives API_KEY. The result is a view into the argument, and is empty when the
// brackets, the underscore or the name is missing. The part after the underscore is not checked.
std::string_view placeholder_name(std::string_view placeholder) {
    if (placeholder.size() < 5 || placeholder.front() != '[' || placeholder.back() != ']') return {};
    const size_t underscore = placeholder.rfind('_');
    if (underscore == std::string_view::npos || underscore < 2) return {};
    return placeholder.substr(1, underscore - 1);
}

Result<std::vector<PlaceholderSpan>> find_placeholder_forms(std::string_view text) {
    static const Regex re = Regex::built_in(R"re(\[[A-Z][A-Z0-9_]*_\d{2,}\])re", "placeholder");
    std::vector<PlaceholderSpan> found;
    std::vector<GroupSpan> groups;
    for (size_t from = 0; from <= text.size();) {
        ORMA_ASSIGN_OR_RETURN(bool hit, re.find(text, from, groups));
        if (!hit) break;
        found.push_back({groups[0].start, groups[0].end});
        from = groups[0].end;
    }
    return found;
}

Result<std::set<std::string, std::less<>>> placeholders_written(const std::vector<std::string_view>& texts) {
    std::set<std::string, std::less<>> written;
    for (std::string_view text : texts) {
        ORMA_ASSIGN_OR_RETURN(auto forms, find_placeholder_forms(text));
        // The set owns copies of the forms, so it outlives the texts, and repeats collapse into
        // one entry.
        for (const PlaceholderSpan& f : forms) written.emplace(text.substr(f.start, f.end - f.start));
    }
    return written;
}

std::string make_placeholder(std::string_view name, uint64_t number) {
    std::string digits = std::to_string(number);
    // 7 becomes 07 while 123 stays as it is; find_placeholder_forms needs at least two digits to
    // recognise the result.
    if (digits.size() < 2) digits.insert(0, "0");
    std::string out = "[";
    out += name;
    out += '_';
    out += digits;
    out += ']';
    return out;
}

// Entries follow the map's own iteration order, and an empty map gives {}.
std::string compact_string_map(const RoundtripMap& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, key);
        out += ':';
        json::append_quoted(out, value);
    }
    out += '}';
    return out;
}

}  // namespace ormalux::services::privacy_filter
