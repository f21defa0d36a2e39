#include "services/privacy_filter/scrub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>

#include "records/json/scalar_text.h"
#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/patterns.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace ormalux::services::privacy_filter {
namespace {

// Every successive non-overlapping match of `re`, resuming at the end of the
// previous whole match; `on_match` gets the groups.
template <class F>
Status<> for_each_match(const Regex& re, std::string_view text, F&& on_match) {
    std::vector<GroupSpan> groups;
    size_t from = 0;
    while (from <= text.size()) {
        ORMA_ASSIGN_OR_RETURN(auto found, re.find(text, from, groups));
        if (!found) break;
        on_match(groups);
        size_t end = groups[0].end;
        if (end == groups[0].start) {
            // An empty match (possible only for custom patterns): step over
            // one character so the search moves on.
            if (end >= text.size()) break;
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        }
        from = end;
    }
    return ok_status();
}

// The same matches as for_each_match for an expression that can only match
// where it starts at one of `starts` (ascending): the leftmost match at or
// after a resume point begins at the first start there where the anchored
// expression matches.
template <class F>
Status<> for_each_match_at(const Regex& anchored, std::string_view text, const std::vector<size_t>& starts,
                           F&& on_match) {
    std::vector<GroupSpan> groups;
    size_t from = 0;
    for (size_t start : starts) {
        if (start < from) continue;
        ORMA_ASSIGN_OR_RETURN(auto found, anchored.find(text, start, groups));
        if (!found) continue;
        on_match(groups);
        // Every leading literal is at least two bytes, so a match is never empty.
        from = groups[0].end;
    }
    return ok_status();
}

// Candidates are recorded compactly (a scrub of a long text finds many);
// the pattern's texts and the value follow from `order` and the span.
struct Candidate {
    size_t start, end;
    int order;  // 0 for a known value
    // The parts of the value outside the text: a passage's value that runs
    // over its edge.
    std::string_view head = {}, tail = {};
    const KnownValues::value_type* known = nullptr;
};

using LongestFirst = std::vector<const KnownValues::value_type*>;

LongestFirst longest_first(const KnownValues& known) {
    LongestFirst out;
    for (const auto& entry : known)
        if (!entry.first.empty()) out.push_back(&entry);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    return out;
}

// Every occurrence of a known value, the longer ones first: a value inside a
// longer one is not cut out of it.
void find_known_matches(std::string_view text, const LongestFirst& known, std::vector<Candidate>& matches) {
    std::map<size_t, size_t> taken;  // start -> end
    for (const auto* entry : known) {
        const std::string& value = entry->first;
        for (size_t at = text.find(value); at != std::string_view::npos;) {
            const size_t end = at + value.size();
            auto next = taken.lower_bound(at);
            const bool free =
                (next == taken.end() || next->first >= end) && (next == taken.begin() || std::prev(next)->second <= at);
            if (free) {
                taken.emplace(at, end);
                matches.push_back(Candidate{at, end, 0, {}, {}, entry});
            }
            at = text.find(value, free ? end : at + 1);
        }
    }
}

Err<std::string> search_failed(std::string_view id, const std::string& why) {
    return err("scrub: pattern " + std::string(id) + " could not be searched: " + why);
}

// Every match of the built-in patterns of `layers`, in table order.
Status<> find_builtin_matches(std::string_view text, const std::vector<std::string>& layers,
                              std::vector<Candidate>& matches) {
    int order = 0;
    std::vector<GroupSpan> probe_groups;
    const auto label_starts = builtin_label_starts(text);
    for (const BuiltinPattern& p : builtin_pattern_table()) {
        ++order;
        if (std::find(layers.begin(), layers.end(), p.layer) == layers.end()) continue;
        // Tried only at its labels: none in the text, nothing to search.
        const bool at_labels = p.anchored && label_starts && !p.pivot;
        if (at_labels && (*label_starts)[order - 1].empty()) continue;
        if (p.value_probe) {
            auto any = p.value_probe->find(text, 0, probe_groups);
            if (!any) return search_failed(p.id, any.error());
            if (!*any) continue;
        }
        auto on_match = [&](const std::vector<GroupSpan>& g) {
            GroupSpan span = g[0];
            if (p.value_group && static_cast<size_t>(*p.value_group) < g.size() && g[*p.value_group].matched) {
                span = g[*p.value_group];
            }
            std::string_view value = text.substr(span.start, span.end - span.start);
            if (p.validator && !p.validator(value)) return;
            matches.push_back(Candidate{span.start, span.end, order});
        };
        auto searched = p.pivot     ? p.pivot->for_each_match(text, on_match)
                        : at_labels ? for_each_match_at(*p.anchored, text, (*label_starts)[order - 1], on_match)
                                    : for_each_match(p.regex, text, on_match);
        if (!searched) return search_failed(p.id, searched.error());
    }
    return ok_status();
}

// Every match of the custom patterns, which rank after the built-in ones.
Status<> find_custom_matches(std::string_view text, const std::vector<CustomPattern>& custom_patterns,
                             std::vector<Candidate>& matches) {
    for (size_t i = 0; i < custom_patterns.size(); ++i) {
        const CustomPattern& c = custom_patterns[i];
        int custom_order = 39 + static_cast<int>(i) + 1;
        auto searched = for_each_match(c.expression, text, [&](const std::vector<GroupSpan>& g) {
            matches.push_back(Candidate{g[0].start, g[0].end, custom_order});
        });
        if (!searched) return search_failed(c.id, searched.error());
    }
    return ok_status();
}

// The matches that win: leftmost first, then known values, then by table
// order, then shortest. One that overlaps a winner widens it to the union of
// the two, so that no part of either is left in the text; the winner keeps
// its kind. Last in the text first.
std::vector<Candidate> winning_matches(std::vector<Candidate> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const Candidate& a, const Candidate& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.order != b.order) return a.order < b.order;
        return a.end < b.end;
    });
    // Sorted by start, so only the last kept match can overlap the next one.
    std::vector<Candidate> kept;
    kept.reserve(matches.size());
    for (const Candidate& m : matches) {
        if (kept.empty() || !(m.start < kept.back().end && kept.back().start < m.end)) {
            kept.push_back(m);
            continue;
        }
        Candidate& won = kept.back();
        if (m.start == won.start && m.head.size() > won.head.size()) won.head = m.head;
        if (m.end > won.end || (m.end == won.end && m.tail.size() > won.tail.size())) {
            won.end = m.end;
            won.tail = m.tail;
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// A known value keeps the kind its placeholder had: a built-in pattern's, or
// else an entity's, as the overlay merge gives them.
PatternMatch describe_known(std::string_view value, const Candidate& c) {
    const std::string& id = c.known->second;
    for (const BuiltinPattern& p : builtin_pattern_table())
        if (p.id == id) return PatternMatch{value, p.id, p.category, p.super_category, p.layer, c.start, c.end, 0};
    return PatternMatch{value, id, "ner", "entity", "parser-overlay:ner", c.start, c.end, 0};
}

PatternMatch describe(std::string_view value, const Candidate& c, const std::vector<CustomPattern>& custom_patterns) {
    if (c.order == 0) return describe_known(value, c);
    const auto& table = builtin_pattern_table();
    const size_t index = static_cast<size_t>(c.order) - 1;
    if (index < table.size()) {
        const BuiltinPattern& p = table[index];
        return PatternMatch{value, p.id, p.category, p.super_category, p.layer, c.start, c.end, c.order};
    }
    const CustomPattern& cp = custom_patterns[index - table.size()];
    return PatternMatch{value, cp.id, "custom", "custom", "user-custom", c.start, c.end, c.order};
}

// Placeholders given so far, shared by every text of one scrub, and those
// the texts held already, which no value is given.
struct Numbering {
    std::map<std::pair<std::string_view, std::string_view>, std::string> placeholder_of;
    std::map<std::string_view, uint64_t> counter;  // placeholders given, by id
    std::set<std::string, std::less<>> written;
    // Values that run over a passage's edge, joined from their parts.
    std::deque<std::string> joined;

    std::string next(std::string_view id) { return next_free_placeholder(id, counter[id], written); }

    std::string_view value_of(std::string_view text, const Candidate& c) {
        std::string_view inside = text.substr(c.start, c.end - c.start);
        if (c.head.empty() && c.tail.empty()) return inside;
        std::string whole(c.head);
        whole += inside;
        whole += c.tail;
        return joined.emplace_back(std::move(whole));
    }
};

// One redaction a kept match, in `kept` order; the same value found by the
// same pattern keeps its placeholder.
void record_redactions(std::string_view text, const std::vector<Candidate>& kept,
                       const std::vector<CustomPattern>& custom_patterns, Numbering& numbering, ScrubOutcome& out) {
    std::map<std::string_view, uint32_t> occurrences;  // replacements, by id
    out.redactions.reserve(kept.size());
    for (const Candidate& candidate : kept) {
        const PatternMatch m = describe(numbering.value_of(text, candidate), candidate, custom_patterns);
        auto key = std::make_pair(m.id, m.value);
        auto it = numbering.placeholder_of.find(key);
        if (it == numbering.placeholder_of.end())
            it = numbering.placeholder_of.emplace(key, numbering.next(m.id)).first;
        out.roundtripMap.emplace(it->second, m.value);
        ++occurrences[m.id];
        out.redactions.push_back(Redaction{std::string(m.id), std::string(m.category), std::string(m.super_category),
                                           std::string(m.layer), it->second, m.start});
    }
    for (const auto& [id, count] : occurrences) out.category_counts.emplace(id, count);
}

// The clean text is assembled front to back, so many replacements cost no
// more than one pass over the text; redactions are in `kept` order.
std::string replace_matches(std::string_view text, const std::vector<Candidate>& kept,
                            const std::vector<Redaction>& redactions) {
    size_t length = text.size();
    for (size_t i = 0; i < kept.size(); ++i) length += redactions[i].placeholder.size() - (kept[i].end - kept[i].start);
    std::string clean;
    clean.reserve(length);
    size_t at = 0;
    for (size_t i = kept.size(); i-- > 0;) {
        clean.append(text.substr(at, kept[i].start - at));
        clean += redactions[i].placeholder;
        at = kept[i].end;
    }
    clean.append(text.substr(at));
    return clean;
}

// A passage searched within its document's text: the matches that reach
// into it, their spans cut to the passage (offsets from its start).
struct PassageScan {
    std::string_view text;
    std::string document;  // before, the passage, after
    std::vector<Candidate> inside;
};

std::vector<Candidate> cut_to_passage(std::string_view document, size_t from, size_t length,
                                      const std::vector<Candidate>& matches) {
    const size_t to = from + length;
    std::vector<Candidate> inside;
    for (const Candidate& m : matches) {
        if (m.end <= from || m.start >= to) continue;
        Candidate c = m;
        c.start = std::max(m.start, from) - from;
        c.end = std::min(m.end, to) - from;
        if (m.start < from) c.head = document.substr(m.start, from - m.start);
        if (m.end > to) c.tail = document.substr(to, m.end - to);
        inside.push_back(c);
    }
    return inside;
}

// The passage's matches wherever the text quotes it.
void add_quoted(std::string_view text, const PassageScan& scan, std::vector<Candidate>& matches) {
    for (size_t at = text.find(scan.text); at != std::string_view::npos; at = text.find(scan.text, at + 1)) {
        for (Candidate c : scan.inside) {
            c.start += at;
            c.end += at;
            matches.push_back(c);
        }
    }
}

}  // namespace

std::string_view placeholder_name(std::string_view placeholder) {
    if (placeholder.size() < 5 || placeholder.front() != '[' || placeholder.back() != ']') return {};
    const size_t underscore = placeholder.rfind('_');
    if (underscore == std::string_view::npos || underscore < 2) return {};
    return placeholder.substr(1, underscore - 1);
}

Result<std::vector<PlaceholderSpan>> find_placeholder_forms(std::string_view text) {
    static const Regex re = [] {
        auto compiled = Regex::compile(R"re(\[[A-Z][A-Z0-9_]*_\d{2,}\])re");
        if (!compiled) {
            std::fprintf(stderr, "placeholder regex compile: %s\n", compiled.error().c_str());
            std::abort();
        }
        return std::move(compiled).value();
    }();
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
        for (const PlaceholderSpan& f : forms) written.emplace(text.substr(f.start, f.end - f.start));
    }
    return written;
}

std::string make_placeholder(std::string_view name, uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(0, "0");
    std::string out = "[";
    out += name;
    out += '_';
    out += digits;
    out += ']';
    return out;
}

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

Result<std::vector<ScrubOutcome>> scrub_texts(const std::vector<std::string_view>& texts,
                                              const std::vector<std::string>& active_layers,
                                              const std::vector<CustomPattern>& custom_patterns,
                                              const KnownValues& known, const std::vector<Passage>& passages) {
    for (std::string_view text : texts)
        if (!is_valid_utf8(text)) return err("scrub: the text is not valid UTF-8");
    for (const Passage& p : passages)
        if (!is_valid_utf8(p.text) || !is_valid_utf8(p.before) || !is_valid_utf8(p.after))
            return err("scrub: a passage is not valid UTF-8");
    std::vector<std::string> layers = normalize_active_layers(active_layers);
    const LongestFirst known_values = longest_first(known);
    auto find_all = [&](std::string_view text, std::vector<Candidate>& matches) -> Status<> {
        find_known_matches(text, known_values, matches);
        ORMA_TRY(find_builtin_matches(text, layers, matches));
        return find_custom_matches(text, custom_patterns, matches);
    };
    std::deque<PassageScan> scans;  // stays put: the candidates view its texts
    for (const Passage& p : passages) {
        if (p.text.empty() || (p.before.empty() && p.after.empty())) continue;
        PassageScan& scan = scans.emplace_back();
        scan.text = p.text;
        scan.document = std::string(p.before) + std::string(p.text) + std::string(p.after);
        std::vector<Candidate> matches;
        ORMA_TRY(find_all(scan.document, matches));
        scan.inside = cut_to_passage(scan.document, p.before.size(), p.text.size(), matches);
    }
    std::vector<std::vector<Candidate>> kept(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::vector<Candidate> matches;
        ORMA_TRY(find_all(texts[i], matches));
        for (const PassageScan& scan : scans) add_quoted(texts[i], scan, matches);
        kept[i] = winning_matches(std::move(matches));
    }

    std::vector<ScrubOutcome> outs(texts.size());
    Numbering numbering;
    auto written = placeholders_written(texts);
    ORMA_TRY_WITH(written, "scrub: ");
    numbering.written = std::move(*written);
    for (size_t i = texts.size(); i-- > 0;) record_redactions(texts[i], kept[i], custom_patterns, numbering, outs[i]);
    const records::ActiveLayerManifest manifest = make_layer_manifest(layers);
    for (size_t i = 0; i < texts.size(); ++i) {
        ScrubOutcome& out = outs[i];
        out.clean_text = replace_matches(texts[i], kept[i], out.redactions);
        out.roundtrip_map_hash = sha256_hex(compact_string_map(out.roundtripMap));
        out.query_hash = sha256_hex(texts[i]);
        // Nothing replaced: the clean text is the input, hashed once.
        out.clean_query_hash = kept[i].empty() ? out.query_hash : sha256_hex(out.clean_text);
        out.active_layer_manifest = manifest;
        out.pii_count = static_cast<uint32_t>(kept[i].size());
    }
    return outs;
}

Result<ScrubOutcome> scrub_text(std::string_view text, const std::vector<std::string>& active_layers,
                                const std::vector<CustomPattern>& custom_patterns) {
    ORMA_ASSIGN_OR_RETURN(auto outs, scrub_texts({text}, active_layers, custom_patterns));
    return std::move(outs.front());
}

}  // namespace ormalux::services::privacy_filter
