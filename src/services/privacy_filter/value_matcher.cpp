#include "services/privacy_filter/value_matcher.h"

#include <algorithm>
#include <functional>

#include "services/privacy_filter/regex.h"
#include "util/utf8.h"

namespace ormalux::services::privacy_filter {
namespace {

const Regex& word_character() {
    static const Regex re = Regex::built_in(R"re([\p{L}\p{M}\p{Nd}])re", "word character", true);
    return re;
}

size_t next_character(std::string_view text, size_t at) {
    return at + utf8_sequence_length(text.data() + at, text.data() + text.size());
}

// The first word of `text` at or after `from`: [start, end), or start ==
// text.size() when there is none.
std::pair<size_t, size_t> word_from(std::string_view text, size_t from) {
    auto ascii = [&](size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; };
    size_t start = from;
    while (start < text.size() && !word_character_at(text, start))
        start = ascii(start) ? start + 1 : next_character(text, start);
    size_t end = start;
    while (end < text.size() && word_character_at(text, end)) end = ascii(end) ? end + 1 : next_character(text, end);
    return {start, end};
}

}  // namespace

bool non_ascii_word_character_at(std::string_view text, size_t at) {
    thread_local std::vector<GroupSpan> groups;
    auto found = word_character().find(text, at, groups);
    // A character the expression cannot classify counts as part of a word:
    // a value beside it is then left to the patterns, never cut out of it.
    return !found || *found;
}

bool word_character_before(std::string_view text, size_t at) {
    if (at == 0 || at > text.size()) return false;
    size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return word_character_at(text, start);
}

ValueMatcher::ValueMatcher(const std::vector<std::string_view>& values) : values_(values) {
    entries_.resize(values_.size());
    size_t slots = 16;
    while (slots < values_.size() * 2) slots *= 2;
    slots_.assign(slots, kNone);
    mask_ = slots - 1;
    bool any = false;
    for (uint32_t i = 0; i < values_.size(); ++i) {
        const std::string_view v = values_[i];
        if (v.empty()) continue;
        any = true;
        const auto [start, end] = word_from(v, 0);
        if (start == v.size()) {
            wordless_.push_back(i);
            continue;
        }
        entries_[i].offset = static_cast<uint32_t>(start);
        entries_[i].length = static_cast<uint32_t>(end - start);
        // Into its chain, longest first, so the first value that fits is the
        // longest.
        uint32_t* link = &slots_[slot_of(v.substr(start, end - start))];
        while (*link != kNone && values_[*link].size() >= v.size()) link = &entries_[*link].next;
        entries_[i].next = *link;
        *link = i;
    }
    if (!any) values_.clear();
}

std::string_view ValueMatcher::first_word(uint32_t index) const {
    return values_[index].substr(entries_[index].offset, entries_[index].length);
}

size_t ValueMatcher::slot_of(std::string_view word) const {
    size_t slot = std::hash<std::string_view>{}(word)&mask_;
    while (slots_[slot] != kNone && first_word(slots_[slot]) != word) slot = (slot + 1) & mask_;
    return slot;
}

bool ValueMatcher::whole_at(std::string_view text, size_t start, uint32_t index) const {
    const std::string_view v = values_[index];
    if (text.size() - start < v.size() || text.compare(start, v.size(), v) != 0) return false;
    if (word_character_at(v, 0) && word_character_before(text, start)) return false;
    return !(word_character_before(v, v.size()) && word_character_at(text, start + v.size()));
}

void ValueMatcher::for_each_match(std::string_view text,
                                  const std::function<void(size_t, size_t, size_t)>& found) const {
    if (values_.empty()) return;
    struct Hit {
        size_t start;
        uint32_t index;
    };
    std::vector<Hit> hits;
    for (uint32_t i : wordless_) {
        const std::string_view v = values_[i];
        for (size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1))
            if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) hits.push_back({at, i});
    }
    for (size_t at = 0; at < text.size();) {
        const auto [start, end] = word_from(text, at);
        if (start == text.size()) break;
        at = end;
        for (uint32_t i = slots_[slot_of(text.substr(start, end - start))]; i != kNone; i = entries_[i].next) {
            if (entries_[i].offset > start || !whole_at(text, start - entries_[i].offset, i)) continue;
            hits.push_back({start - entries_[i].offset, i});
            break;
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        return values_[a.index].size() > values_[b.index].size();
    });
    for (size_t k = 0; k < hits.size(); ++k) {
        if (k && hits[k].start == hits[k - 1].start) continue;
        found(hits[k].start, hits[k].start + values_[hits[k].index].size(), hits[k].index);
    }
}

}  // namespace ormalux::services::privacy_filter
