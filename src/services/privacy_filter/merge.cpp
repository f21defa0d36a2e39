#include "services/privacy_filter/merge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::privacy_filter {
namespace {

// Splits "[NAME_12]" into its name and number; the number is nullopt when
// the part after the last "_" is not an unsigned 32-bit decimal.
bool split_placeholder(std::string_view key, std::string& name, std::optional<uint32_t>& number) {
    if (key.size() < 2 || key.front() != '[' || key.back() != ']') return false;
    std::string_view inner = key.substr(1, key.size() - 2);
    size_t us = inner.rfind('_');
    if (us == std::string_view::npos) return false;
    name = std::string(inner.substr(0, us));
    std::string_view digits = inner.substr(us + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    number.reset();
    if (digits.empty()) return true;
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return true;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) return true;
    }
    number = static_cast<uint32_t>(n);
    return true;
}

int64_t shift_before(const std::vector<std::pair<size_t, int64_t>>& shifts, size_t pos) {
    int64_t sum = 0;
    for (const auto& [at, delta] : shifts)
        if (at < pos) sum += delta;
    return sum;
}

size_t moved(size_t pos, int64_t delta) {
    int64_t v = static_cast<int64_t>(pos) + delta;
    return v < 0 ? 0 : static_cast<size_t>(v);
}

}  // namespace

std::vector<LocatedSpan> locate_detected_spans(const std::vector<records::DetectedSpan>& spans, std::string_view text) {
    std::vector<LocatedSpan> out;
    for (const records::DetectedSpan& s : spans) {
        if (s.start > s.end || s.end > text.size()) continue;
        std::string_view value = text.substr(s.start, s.end - s.start);
        if (!is_valid_utf8(value)) continue;
        out.push_back(
            LocatedSpan{s.category, static_cast<size_t>(s.start), static_cast<size_t>(s.end), std::string(value)});
    }
    return out;
}

std::string normalize_entity_category(std::string_view category) {
    std::string out;
    bool pending_sep = false;
    for (char ch : category) {
        char c = ch;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            pending_sep = true;
            continue;
        }
        if (pending_sep && !out.empty()) out += '_';
        pending_sep = false;
        out += c;
    }
    if (out.empty()) return "ENTITY";
    if (out[0] >= '0' && out[0] <= '9') out.insert(0, "ENTITY_");
    return out;
}

ScrubOutcome merge_ner_overlay(ScrubOutcome outcome, const std::vector<LocatedSpan>& spans,
                               const std::set<std::string, std::less<>>& written) {
    if (spans.empty()) return outcome;

    std::vector<std::pair<size_t, size_t>> protected_ranges;
    std::vector<std::pair<size_t, int64_t>> shifts;
    for (const Redaction& r : outcome.redactions) {
        auto it = outcome.roundtripMap.find(r.placeholder);
        if (it == outcome.roundtripMap.end()) continue;
        protected_ranges.emplace_back(r.start, r.start + it->second.size());
        shifts.emplace_back(r.start,
                            static_cast<int64_t>(r.placeholder.size()) - static_cast<int64_t>(it->second.size()));
    }
    std::vector<LocatedSpan> candidates;
    for (const LocatedSpan& s : spans) {
        bool touches = std::any_of(protected_ranges.begin(), protected_ranges.end(),
                                   [&](const auto& r) { return r.first < s.end && s.start < r.second; });
        if (!touches) candidates.push_back(s);
    }
    if (candidates.empty()) return outcome;

    std::map<std::string, uint32_t> highest;
    std::map<std::pair<std::string, std::string>, std::string> known;
    for (const auto& [key, value] : outcome.roundtripMap) {
        std::string name;
        std::optional<uint32_t> number;
        if (split_placeholder(key, name, number)) {
            if (number) highest[name] = std::max(highest[name], *number);
        } else {
            name.clear();
        }
        known.emplace(std::make_pair(name, value), key);
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LocatedSpan& a, const LocatedSpan& b) { return a.start < b.start; });
    struct Moved {
        const LocatedSpan* span;
        size_t start, end;
    };
    // Sidecar spans may overlap one another; replacing both would cut into a
    // placeholder already inserted, so the first one in the text wins.
    std::vector<Moved> kept;
    for (const LocatedSpan& s : candidates) {
        if (!kept.empty() && s.start < kept.back().span->end && kept.back().span->start < s.end) continue;
        kept.push_back(
            Moved{&s, moved(s.start, shift_before(shifts, s.start)), moved(s.end, shift_before(shifts, s.end))});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Moved& a, const Moved& b) { return a.start > b.start; });

    for (const Moved& m : kept) {
        size_t len = outcome.clean_text.size();
        size_t s = std::min(m.start, len);
        size_t e = std::max(s, std::min(m.end, len));
        std::string category = normalize_entity_category(m.span->category);
        auto key = std::make_pair(category, m.span->value);
        auto it = known.find(key);
        if (it == known.end()) {
            it = known.emplace(key, next_free_placeholder(category, highest[category], written)).first;
        }
        const std::string placeholder = it->second;
        outcome.clean_text.replace(s, e - s, placeholder);
        outcome.roundtripMap[placeholder] = m.span->value;
        ++outcome.category_counts[category];
        outcome.redactions.push_back(Redaction{category, "ner", "entity", "parser-overlay:ner", placeholder, s});
    }
    outcome.roundtrip_map_hash = sha256_hex(compact_string_map(outcome.roundtripMap));
    outcome.clean_query_hash = sha256_hex(outcome.clean_text);
    outcome.pii_count = static_cast<uint32_t>(outcome.roundtripMap.size());
    return outcome;
}

}  // namespace ormalux::services::privacy_filter
