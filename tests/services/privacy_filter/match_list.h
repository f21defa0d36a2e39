#pragma once
// Every match of an expression as a list of group spans, so that a faster
// search can be compared with the plain whole-text one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "services/privacy_filter/regex.h"

namespace ormalux::services::privacy_filter {

// One match: every group's span, SIZE_MAX for a group that did not take part.
struct Found {
    std::vector<std::pair<size_t, size_t>> groups;
    bool operator==(const Found&) const = default;
};

inline Found found(const std::vector<GroupSpan>& g) {
    Found f;
    for (const GroupSpan& s : g) f.groups.emplace_back(s.matched ? s.start : SIZE_MAX, s.matched ? s.end : SIZE_MAX);
    return f;
}

// Leftmost matches, each search resuming at the end of the one before.
inline std::vector<Found> whole_search(const Regex& re, std::string_view text) {
    std::vector<Found> out;
    std::vector<GroupSpan> g;
    for (size_t from = 0; from <= text.size();) {
        auto r = re.find(text, from, g);
        EXPECT_TRUE(r.ok()) << r.error();
        if (!r.ok() || !*r) break;
        out.push_back(found(g));
        from = g[0].end;
    }
    return out;
}

}  // namespace ormalux::services::privacy_filter
