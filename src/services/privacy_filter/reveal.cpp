#include "services/privacy_filter/reveal.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "util/utf8.h"

namespace ormalux::services::privacy_filter {
namespace {

const Regex& placeholder_regex() {
    static const Regex re = [] {
        auto compiled = Regex::compile(R"re(\[[A-Z][A-Z0-9_]*_\d{2,}\])re");
        if (!compiled) {
            std::fprintf(stderr, "placeholder regex compile: %s\n", compiled.error().c_str());
            std::abort();
        }
        return std::move(compiled).value();
    }();
    return re;
}

}  // namespace

Result<RevealOutcome> reverse_substitute(std::string_view text, const RoundtripMap& map) {
    if (!is_valid_utf8(text)) return err("reveal: the text is not valid UTF-8");
    struct Found {
        size_t start, end;
    };
    std::vector<Found> found;
    std::vector<GroupSpan> groups;
    for (size_t from = 0; from <= text.size();) {
        auto hit = placeholder_regex().find(text, from, groups);
        if (!hit) return err("reveal: " + hit.error());
        if (!*hit) break;
        found.push_back({groups[0].start, groups[0].end});
        from = groups[0].end;
    }

    std::map<std::string_view, uint32_t> occurrences;
    for (const Found& f : found) ++occurrences[text.substr(f.start, f.end - f.start)];
    RevealOutcome out;
    for (const auto& [placeholder, count] : occurrences)
        if (!map.count(std::string(placeholder))) out.unmapped_placeholder_count += count;
    for (const auto& entry : map)
        if (!occurrences.count(entry.first)) ++out.paraphrased_away_count;

    size_t at = 0;
    for (const Found& f : found) {
        auto value = map.find(std::string(text.substr(f.start, f.end - f.start)));
        if (value == map.end()) continue;
        out.revealed_text.append(text.substr(at, f.start - at));
        out.revealed_text += value->second;
        at = f.end;
    }
    out.revealed_text.append(text.substr(at));
    return out;
}

}  // namespace ormalux::services::privacy_filter
