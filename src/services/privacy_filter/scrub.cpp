#include "services/privacy_filter/scrub.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>

#include "services/privacy_filter/cards.h"
#include "services/privacy_filter/key_blocks.h"
#include "services/privacy_filter/layers.h"
#include "services/privacy_filter/merge.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/value_matcher.h"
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

// What a value is: the texts of the pattern or entity that named it.
struct ValueKind {
    std::string_view id, category, super_category, layer;
};

// Found by the sidecar: after every pattern, custom ones included.
constexpr int kEntityOrder = 1 << 20;

// Candidates are recorded compactly (a scrub of a long text finds many);
// the pattern's texts and the value follow from `order` and the span.
struct Candidate {
    size_t start, end;
    int order;  // 0 for a value named already (known, or found in any text)
    // The parts of the value outside the text: a passage's value that runs
    // over its edge.
    std::string_view head = {}, tail = {};
    const ValueKind* kind = nullptr;  // for order 0 and entities
    // A named value found in another form (other letter case, white space,
    // composition): the value as named, so that every form of it shares
    // its placeholder.
    std::string_view named = {};
};

Err<std::string> search_failed(std::string_view id, const std::string& why) {
    return err("scrub: pattern " + std::string(id) + " could not be searched: " + why);
}

// What the card search knows of the text: the bank accounts found, whose
// digits are no card, and how far the runs of digit groups it read reach.
struct CardSearch {
    std::vector<DigitSpan> accounts;
    size_t read_to = 0;
};

// A match of the card expression: the cards of the run of digit groups that
// holds it, found by their group edges and issuers (see cards.h).
void find_cards(std::string_view text, DigitSpan match, const BuiltinPattern& p, int order, CardSearch& search,
                std::vector<Candidate>& matches) {
    if (match.start < search.read_to) return;
    const DigitSpan run = digit_run_around(text, match);
    for (const DigitSpan& card : cards_in_run(text, run, match, p.validator, search.accounts))
        matches.push_back(Candidate{card.start, card.end, order});
    search.read_to = run.end;
}

// Every match of the built-in patterns of `layers`, in table order. Key
// blocks are found by their markers (see key_blocks.h).
Status<> find_builtin_matches(std::string_view text, const std::vector<std::string>& layers, bool passage,
                              std::vector<Candidate>& matches) {
    int order = 0;
    std::vector<GroupSpan> probe_groups;
    CardSearch cards;
    const auto label_starts = builtin_label_starts(text);
    for (const BuiltinPattern& p : builtin_pattern_table()) {
        ++order;
        if (std::find(layers.begin(), layers.end(), p.layer) == layers.end()) continue;
        if (p.finder == Finder::KeyBlocks) {
            auto blocks = find_key_blocks(text, passage);
            if (!blocks) return search_failed(p.id, blocks.error());
            for (const KeyBlock& b : *blocks) matches.push_back(Candidate{b.start, b.end, order});
            continue;
        }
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
            if (p.finder == Finder::Cards) return find_cards(text, {span.start, span.end}, p, order, cards, matches);
            if (p.validator && !p.validator(value)) return;
            if (p.finder == Finder::BankAccounts) cards.accounts.push_back({span.start, span.end});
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
        const int custom_order = static_cast<int>(builtin_pattern_table().size() + i) + 1;
        auto searched = for_each_match(c.expression, text, [&](const std::vector<GroupSpan>& g) {
            matches.push_back(Candidate{g[0].start, g[0].end, custom_order});
        });
        if (!searched) return search_failed(c.id, searched.error());
    }
    return ok_status();
}

// The matches that win: leftmost first, then named values, then by table
// order, then shortest. One that overlaps a winner widens it to the union of
// the two, so that no part of either is left in the text; the winner keeps
// its kind, unless it is the sidecar's and the other a pattern's. Last in the
// text first.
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
        // A pattern's kind names the union before the sidecar's.
        if (won.order == kEntityOrder && m.order != kEntityOrder) {
            won.order = m.order;
            won.kind = m.kind;
        }
        if (m.start == won.start && m.head.size() > won.head.size()) won.head = m.head;
        if (m.end > won.end || (m.end == won.end && m.tail.size() > won.tail.size())) {
            // The union is more than the value its other form named.
            if (m.end > won.end) won.named = {};
            won.end = m.end;
            won.tail = m.tail;
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// A name a placeholder had: a built-in pattern's, or else an entity's, as
// the sidecar's merge gives them.
ValueKind named(std::string_view name) {
    for (const BuiltinPattern& p : builtin_pattern_table())
        if (p.id == name) return ValueKind{p.id, p.category, p.super_category, p.layer};
    return ValueKind{name, "ner", "entity", "parser-overlay:ner"};
}

ValueKind describe(const Candidate& c, const std::vector<CustomPattern>& custom_patterns) {
    if (c.kind) return *c.kind;
    const auto& table = builtin_pattern_table();
    const size_t index = static_cast<size_t>(c.order) - 1;
    if (index < table.size()) {
        const BuiltinPattern& p = table[index];
        return ValueKind{p.id, p.category, p.super_category, p.layer};
    }
    const CustomPattern& cp = custom_patterns[index - table.size()];
    return ValueKind{cp.id, "custom", "custom", "user-custom"};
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
        if (!c.named.empty()) return c.named;
        std::string_view inside = text.substr(c.start, c.end - c.start);
        if (c.head.empty() && c.tail.empty()) return inside;
        std::string whole(c.head);
        whole += inside;
        whole += c.tail;
        return joined.emplace_back(std::move(whole));
    }
};

// Every value of the request with the kind that names it: one placeholder
// per value, in whichever text it stands.
using Values = std::map<std::string_view, ValueKind, std::less<>>;

// One redaction a kept match, in `kept` order; the same value keeps its
// placeholder.
void record_redactions(std::string_view text, const std::vector<Candidate>& kept,
                       const std::vector<CustomPattern>& custom_patterns, const Values& values, Numbering& numbering,
                       ScrubOutcome& out) {
    std::map<std::string_view, uint32_t> occurrences;  // replacements, by id
    out.redactions.reserve(kept.size());
    for (const Candidate& candidate : kept) {
        const std::string_view value = numbering.value_of(text, candidate);
        const auto known = values.find(value);
        const ValueKind k = known != values.end() ? known->second : describe(candidate, custom_patterns);
        auto key = std::make_pair(k.id, value);
        auto it = numbering.placeholder_of.find(key);
        if (it == numbering.placeholder_of.end())
            it = numbering.placeholder_of.emplace(key, numbering.next(k.id)).first;
        out.roundtripMap.emplace(it->second, value);
        ++occurrences[k.id];
        out.redactions.push_back(Redaction{std::string(k.id), std::string(k.category), std::string(k.super_category),
                                           std::string(k.layer), it->second, candidate.start});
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

// The matches of a passage's document that reach into the passage, their
// spans cut to it (offsets from its start).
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
void add_quoted(std::string_view text, std::string_view passage, const std::vector<Candidate>& inside,
                std::vector<Candidate>& matches) {
    for (size_t at = text.find(passage); at != std::string_view::npos; at = text.find(passage, at + 1)) {
        for (Candidate c : inside) {
            c.start += at;
            c.end += at;
            matches.push_back(c);
        }
    }
}

// Every detector over one document: the patterns, the key blocks and the
// sidecar's spans, overlaps merged.
struct Detectors {
    const std::vector<std::string>& layers;
    const std::vector<CustomPattern>& custom_patterns;
    std::deque<std::string> entity_names{};
    std::deque<ValueKind> entity_kinds{};

    // `apart`, when given, gets every finding before overlaps are merged:
    // a value inside a larger one is still a value of the request.
    Result<std::vector<Candidate>> operator()(std::string_view doc, const std::vector<EntitySpan>& entities,
                                              bool passage, std::vector<Candidate>* apart = nullptr) {
        std::vector<Candidate> matches;
        ORMA_TRY(find_builtin_matches(doc, layers, passage, matches));
        ORMA_TRY(find_custom_matches(doc, custom_patterns, matches));
        for (const EntitySpan& e : entities) {
            if (e.start >= e.end || e.end > doc.size()) continue;
            const std::string& name = entity_names.emplace_back(normalize_entity_category(e.category));
            const ValueKind& kind = entity_kinds.emplace_back(named(name));
            matches.push_back(Candidate{e.start, e.end, kEntityOrder, {}, {}, &kind});
        }
        if (apart) *apart = matches;
        return winning_matches(std::move(matches));
    }
};

const std::vector<EntitySpan>& entities_of(const ScrubTexts& in, size_t document) {
    static const std::vector<EntitySpan> none;
    return document < in.entities.size() ? in.entities[document] : none;
}

}  // namespace

Result<std::vector<DetectedValue>> detect_values(std::string_view document,
                                                 const std::vector<std::string>& active_layers) {
    if (!is_valid_utf8(document)) return err("scrub: the text is not valid UTF-8");
    const std::vector<std::string> layers = normalize_active_layers(active_layers);
    Detectors detect{layers, {}};
    ORMA_ASSIGN_OR_RETURN(const auto merged, detect(document, {}, false));
    std::vector<DetectedValue> out;
    for (const Candidate& c : merged) out.push_back({std::string(describe(c, {}).id), c.start, c.end});
    return out;
}

std::string passage_document(const Passage& passage) {
    std::string document(passage.before);
    document += passage.text;
    document += passage.after;
    return document;
}

namespace {

// What every detector found in the request: per text its merged findings,
// per passage its findings cut to it, and every value with its kind.
struct Findings {
    std::vector<std::vector<Candidate>> texts, passages;
    Values values;
    std::deque<std::string> documents;  // the passages' documents, which `values` views
};

// Find: every detector over every document, each text and each passage with
// its surroundings; what overlaps in one document is one value.
Result<Findings> find_values(const ScrubTexts& in, Detectors& detect, const std::vector<CustomPattern>& custom) {
    Findings f;
    f.texts.resize(in.texts.size());
    f.passages.resize(in.passages.size());
    f.documents.resize(in.passages.size());
    for (const auto& [placeholder, value] : in.given) f.values.emplace(value, named(placeholder_name(placeholder)));
    auto note = [&](std::string_view doc, const std::vector<Candidate>& found) {
        for (const Candidate& c : found) f.values.emplace(doc.substr(c.start, c.end - c.start), describe(c, custom));
    };
    std::vector<Candidate> apart;
    for (size_t i = 0; i < in.texts.size(); ++i) {
        ORMA_ASSIGN_OR_RETURN(f.texts[i], detect(in.texts[i], entities_of(in, i), false, &apart));
        note(in.texts[i], f.texts[i]);
        note(in.texts[i], apart);
    }
    for (size_t j = 0; j < in.passages.size(); ++j) {
        const Passage& p = in.passages[j];
        if (p.text.empty()) continue;
        f.documents[j] = passage_document(p);
        ORMA_ASSIGN_OR_RETURN(auto merged, detect(f.documents[j], entities_of(in, in.texts.size() + j), true, &apart));
        note(f.documents[j], merged);
        note(f.documents[j], apart);
        f.passages[j] = cut_to_passage(f.documents[j], p.before.size(), p.text.size(), merged);
    }
    return f;
}

// The named values of one scrub: every value of the request worth
// remembering (in every form, remembered_forms) and the chat's, each with
// its kind.
class NamedValues {
public:
    NamedValues(const Values& values, const RememberedValues* remembered)
        : remembered_(remembered && !remembered->matcher().empty() ? remembered : nullptr), matcher_(spread(values)) {}

    bool empty() const { return matcher_.empty() && !remembered_; }

    // Each value's whole-token occurrences in the text's folded form, as
    // candidates of the value's kind, outside every placeholder form.
    Status<> add_matches(std::string_view text, std::vector<Candidate>& matches) {
        hits_.clear();
        const FoldedText folded = fold_text(text);
        matcher_.for_each_match(folded, [&](size_t start, size_t end, size_t index) {
            hits_.push_back({start, end, kinds_[index], values_[index]});
        });
        // A value the request holds too is named by the request (see
        // record_redactions), wherever the matcher finds it.
        if (remembered_)
            remembered_->matcher().for_each_match(folded, [&](size_t start, size_t end, size_t index) {
                hits_.push_back({start, end, kind_named(remembered_->name(index)), remembered_->value(index)});
            });
        // One value per start, the longest; the request's before the chat's
        // where they are as long.
        std::stable_sort(hits_.begin(), hits_.end(), [](const Hit& a, const Hit& b) {
            if (a.start != b.start) return a.start < b.start;
            return a.end > b.end;
        });
        ORMA_ASSIGN_OR_RETURN(const auto forms, find_placeholder_forms(text));
        auto form = forms.begin();
        for (size_t k = 0; k < hits_.size(); ++k) {
            const Hit& h = hits_[k];
            if (k && h.start == hits_[k - 1].start) continue;
            while (form != forms.end() && form->end <= h.start) ++form;
            if (form != forms.end() && form->start < h.end) continue;  // inside a placeholder
            // As typed, the value needs no other name.
            const bool same = text.substr(h.start, h.end - h.start) == h.value;
            matches.push_back(Candidate{h.start, h.end, 0, {}, {}, h.kind, same ? std::string_view{} : h.value});
        }
        return ok_status();
    }

private:
    struct Hit {
        size_t start, end;
        const ValueKind* kind;
        std::string_view value;
    };

    std::vector<std::string_view> spread(const Values& values) {
        for (const auto& [value, kind] : values) {
            if (!worth_remembering(value)) continue;
            for (std::string_view form : remembered_forms(value)) {
                values_.push_back(form);
                kinds_.push_back(&kind);
            }
        }
        return values_;
    }
    // The kinds of the chat's values, looked up once per name.
    const ValueKind* kind_named(std::string_view name) {
        auto [it, added] = names_.try_emplace(name);
        if (added) it->second = named(name);
        return &it->second;
    }

    const RememberedValues* remembered_;
    std::vector<std::string_view> values_;
    std::vector<const ValueKind*> kinds_;
    ValueMatcher matcher_;
    std::map<std::string_view, ValueKind> names_;
    std::vector<Hit> hits_;
};

}  // namespace

Result<std::vector<ScrubOutcome>> scrub_texts(const ScrubTexts& in, const std::vector<std::string>& active_layers,
                                              const std::vector<CustomPattern>& custom_patterns) {
    for (std::string_view text : in.texts)
        if (!is_valid_utf8(text)) return err("scrub: the text is not valid UTF-8");
    for (const Passage& p : in.passages)
        if (!is_valid_utf8(p.text) || !is_valid_utf8(p.before) || !is_valid_utf8(p.after))
            return err("scrub: a passage is not valid UTF-8");
    const std::vector<std::string> layers = normalize_active_layers(active_layers);
    const size_t n_texts = in.texts.size();
    Detectors detect{layers, custom_patterns};
    ORMA_ASSIGN_OR_RETURN(Findings found, find_values(in, detect, custom_patterns));

    // Mask: in every text, what its detectors and its passages found, and
    // every named value wherever it stands as a whole token.
    NamedValues named_values(found.values, in.remembered);
    std::vector<std::vector<Candidate>> kept(n_texts);
    for (size_t i = 0; i < n_texts; ++i) {
        std::vector<Candidate> matches = found.texts[i];
        for (size_t j = 0; j < in.passages.size(); ++j)
            if (!found.passages[j].empty()) add_quoted(in.texts[i], in.passages[j].text, found.passages[j], matches);
        if (!named_values.empty()) ORMA_TRY(named_values.add_matches(in.texts[i], matches));
        kept[i] = winning_matches(std::move(matches));
    }

    // Number: one placeholder per value, from the end of the last text.
    std::vector<ScrubOutcome> outs(n_texts);
    Numbering numbering;
    auto written = placeholders_written(in.texts);
    ORMA_TRY_WITH(written, "scrub: ");
    numbering.written = std::move(*written);
    for (const auto& [placeholder, value] : in.given) {
        numbering.written.insert(placeholder);
        numbering.placeholder_of.emplace(std::make_pair(placeholder_name(placeholder), std::string_view(value)),
                                         placeholder);
    }
    for (size_t i = n_texts; i-- > 0;)
        record_redactions(in.texts[i], kept[i], custom_patterns, found.values, numbering, outs[i]);
    const records::ActiveLayerManifest manifest = make_layer_manifest(layers);
    for (size_t i = 0; i < n_texts; ++i) {
        ScrubOutcome& out = outs[i];
        out.clean_text = replace_matches(in.texts[i], kept[i], out.redactions);
        out.roundtrip_map_hash = sha256_hex(compact_string_map(out.roundtripMap));
        out.query_hash = sha256_hex(in.texts[i]);
        // Nothing replaced: the clean text is the input, hashed once.
        out.clean_query_hash = kept[i].empty() ? out.query_hash : sha256_hex(out.clean_text);
        out.active_layer_manifest = manifest;
        out.pii_count = static_cast<uint32_t>(kept[i].size());
        out.detected = static_cast<uint32_t>(found.texts[i].size());
    }
    return outs;
}

Result<std::vector<ScrubOutcome>> scrub_texts(const std::vector<std::string_view>& texts,
                                              const std::vector<std::string>& active_layers,
                                              const std::vector<CustomPattern>& custom_patterns,
                                              const KnownValues& known, const std::vector<Passage>& passages) {
    const RememberedValues remembered(known);
    ScrubTexts in;
    in.texts = texts;
    in.passages = passages;
    in.remembered = &remembered;
    return scrub_texts(in, active_layers, custom_patterns);
}

Result<ScrubOutcome> scrub_text(std::string_view text, const std::vector<std::string>& active_layers,
                                const std::vector<CustomPattern>& custom_patterns) {
    ORMA_ASSIGN_OR_RETURN(auto outs, scrub_texts({text}, active_layers, custom_patterns));
    return std::move(outs.front());
}

}  // namespace ormalux::services::privacy_filter
