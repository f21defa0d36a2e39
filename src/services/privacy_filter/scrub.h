#pragma once
// The scrub engine: every value an active pattern finds is replaced by a
// numbered placeholder such as [EMAIL_01]. Pure: the same text and layers
// always give the same outcome, digests included.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/privacy_filter.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/value_matcher.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

// Placeholder -> replaced value, keys in byte order.
using RoundtripMap = std::map<std::string, std::string>;

// Views into the scanned text and into the pattern that found it, both of
// which outlive the scrub's matching phase.
struct PatternMatch {
    std::string_view value;
    std::string_view id, category, super_category, layer;
    size_t start = 0, end = 0;  // byte offsets of the value in the input
    int order = 0;              // table position; 40 and up for custom patterns
};

struct Redaction {
    std::string id, category, super_category, layer;
    std::string placeholder;
    size_t start = 0;  // byte offset of the replaced value
    bool operator==(const Redaction&) const = default;
};

struct CustomPattern {
    std::string id;
    Regex expression;
};

struct ScrubOutcome {
    std::string clean_text;
    std::vector<Redaction> redactions;  // last replacement in the text first
    std::string roundtrip_map_hash;
    std::string clean_query_hash;
    std::string query_hash;
    records::ActiveLayerManifest active_layer_manifest;
    RoundtripMap roundtripMap;
    std::map<std::string, uint32_t> category_counts;  // by pattern id
    uint32_t pii_count = 0;
    // Values the detectors found in this text itself (not masked only
    // because another text or the chat held them).
    uint32_t detected = 0;
};

// Values that earlier turns of a chat had replaced: value -> the name of the
// placeholder it had there ("EMAIL" for [EMAIL_03]). A later text that holds
// one as a whole token is masked there too: its label may be gone.
using KnownValues = std::map<std::string, std::string>;

// Whether a value is kept for later turns and masked wherever it stands: not
// one of one or two characters, a number of fewer than five digits, or a word
// such as "true" or "off", which ordinary text holds everywhere. Such a value
// is masked only where a detector found it.
bool worth_remembering(std::string_view value);

// A chat's known values ready to be masked: the floor applied and the values
// indexed once. The chat keeps one between its turns and builds it again only
// when what it knows changes, so a scrub costs what its texts cost, however
// long the chat is.
class RememberedValues {
public:
    explicit RememberedValues(KnownValues known = {});
    RememberedValues(const RememberedValues&) = delete;
    RememberedValues& operator=(const RememberedValues&) = delete;

    const KnownValues& known() const { return known_; }
    const ValueMatcher& matcher() const { return matcher_; }
    // The matcher's value `index` and the name of its placeholder.
    std::string_view value(size_t index) const { return values_[index]; }
    std::string_view name(size_t index) const { return names_[index]; }

private:
    KnownValues known_;
    std::vector<std::string_view> names_;  // filled with values_
    // The keys of known_ that are worth remembering, and the lines of those
    // of several lines (see remembered_forms).
    std::vector<std::string_view> values_;
    ValueMatcher matcher_;
};

// `value`, and where it has several lines, each line of 16 characters or
// more: one line of a key block quoted alone is as secret as the block.
std::vector<std::string_view> remembered_forms(std::string_view value);

// A document passage that the texts quote, with the document's text around
// it. The passage is searched as the document text it is (its own line
// starts, and the surroundings, which are never sent): a value that runs over
// the passage's edge is found whole, and the passage's part of it becomes the
// whole value's placeholder.
struct Passage {
    std::string_view text, before, after;
};

// An entity span of the sidecar, in byte offsets of the document it read.
struct EntitySpan {
    std::string category;
    size_t start = 0, end = 0;
};

// What one request sends, and what the chat and the turn hold already.
struct ScrubTexts {
    // The texts that leave together; the last one is numbered first.
    std::vector<std::string_view> texts;
    std::vector<Passage> passages;
    // Per document (each text, then each passage's whole document text as
    // passage_document gives it), the sidecar's spans; empty without one.
    std::vector<std::vector<EntitySpan>> entities;
    const RememberedValues* remembered = nullptr;
    // The placeholders this turn gave already: they keep their values.
    RoundtripMap given;
};

// One value the detectors found in a document: findings that overlap are
// one value, of the kind of the one that starts first.
struct DetectedValue {
    std::string id;
    size_t start = 0, end = 0;
};
// The scrub's first step over one document with the built-in patterns of
// the layers, last in the text first.
Result<std::vector<DetectedValue>> detect_values(std::string_view document,
                                                 const std::vector<std::string>& active_layers);

// The text the detectors read for a passage: before, the passage, after.
std::string passage_document(const Passage& passage);

// Scrubs `text` with the built-in patterns of the (normalised) layers and the
// custom patterns. Fails, so that no text goes out half scrubbed, when the
// text is not UTF-8 or a search exceeds its match limit.
Result<ScrubOutcome> scrub_text(std::string_view text, const std::vector<std::string>& active_layers,
                                const std::vector<CustomPattern>& custom_patterns);

// Texts that leave together, scrubbed in two steps. First every detector
// (patterns, key blocks, the sidecar's spans) reads every document: each
// text, and each passage with its surroundings. Then one set of values, all
// that any document held with the known and given ones, is masked in every
// text as whole tokens (never inside a placeholder), one placeholder per
// value, under one numbering that runs from the end of the last text towards
// the start of the first. Matches that overlap are masked as one, the union
// of their spans. Each outcome describes its own text; its map holds the
// placeholders that occur in it, and the maps never disagree. A number whose
// placeholder is already written in one of the texts is passed over, so that
// no placeholder stands for two things.
Result<std::vector<ScrubOutcome>> scrub_texts(const ScrubTexts& in, const std::vector<std::string>& active_layers,
                                              const std::vector<CustomPattern>& custom_patterns);
Result<std::vector<ScrubOutcome>> scrub_texts(const std::vector<std::string_view>& texts,
                                              const std::vector<std::string>& active_layers,
                                              const std::vector<CustomPattern>& custom_patterns,
                                              const KnownValues& known = {}, const std::vector<Passage>& passages = {});

// Where a text holds something of placeholder form: "[", a capital letter,
// capitals, digits or "_", then "_" and at least two digits, "]". Fails only
// when the search exceeds its limit.
struct PlaceholderSpan {
    size_t start = 0, end = 0;
};
Result<std::vector<PlaceholderSpan>> find_placeholder_forms(std::string_view text);

// What the texts hold of placeholder form: no value found in them is given
// one of these, so a placeholder that goes out stands for one thing only.
Result<std::set<std::string, std::less<>>> placeholders_written(const std::vector<std::string_view>& texts);

// The name of a placeholder: "EMAIL" for "[EMAIL_03]"; empty for a text that
// is not of placeholder form.
std::string_view placeholder_name(std::string_view placeholder);

// "[" id "_" number with at least two digits "]".
std::string make_placeholder(std::string_view name, uint64_t number);

// The next placeholder of `name` after `last` (which it advances) that is not
// in `written`.
template <typename Number>
std::string next_free_placeholder(std::string_view name, Number& last,
                                  const std::set<std::string, std::less<>>& written) {
    std::string placeholder;
    do placeholder = make_placeholder(name, ++last);
    while (written.count(placeholder));
    return placeholder;
}

// The map as compact JSON with minimal escapes: the text that is hashed as
// roundtripMapHash and that the round-trip store encrypts.
std::string compact_string_map(const RoundtripMap& map);

}  // namespace ormalux::services::privacy_filter
