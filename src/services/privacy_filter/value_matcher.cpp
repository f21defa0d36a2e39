#include "services/privacy_filter/value_matcher.h"

#include <algorithm>
#include <functional>

namespace ormalux::services::privacy_filter {
namespace {

constexpr size_t kFilterShift = 16, kFilterBits = size_t{1} << kFilterShift;

bool ascii_at(std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]) < 0x80; }

size_t next_at(std::string_view s, size_t at) { return ascii_at(s, at) ? at + 1 : at + code_point_at(s, at).second; }

char32_t char_at(std::string_view s, size_t at) {
    return ascii_at(s, at) ? static_cast<char32_t>(s[at]) : code_point_at(s, at).first;
}

char32_t char_before(std::string_view s, size_t at) { return char_at(s, char_start_before(s, at)); }

CharClass class_at(std::string_view s, size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    return char_class(b < 0x80 ? static_cast<char32_t>(b) : code_point_at(s, at).first);
}

bool unspaced_at(std::string_view s, size_t at) {
    return !ascii_at(s, at) && class_at(s, at).has(CharClass::kUnspaced);
}

// Whether a value may begin or end between `left` and `right`: one of them is
// no letter or digit, or both are letters of an unspaced script and `right`
// does not join `left` as its mark.
bool word_edge_between(char32_t left, char32_t right) {
    const CharClass l = char_class(left), r = char_class(right);
    if (!l.has(CharClass::kWord) || !r.has(CharClass::kWord)) return true;
    return l.has(CharClass::kUnspaced) && r.has(CharClass::kUnspaced) && !r.has(CharClass::kMark);
}

// Where the run of letters and digits outside the unspaced scripts that
// begins at `at` ends.
size_t word_end(std::string_view s, size_t at) {
    while (at < s.size()) {
        const auto [c, length] = code_point_at(s, at);
        const CharClass k = char_class(c);
        if (!k.has(CharClass::kWord) || k.has(CharClass::kUnspaced)) break;
        at += length;
    }
    return at;
}

struct Token {
    size_t start, end;
    bool unspaced;
};

// The first token at or after `from`: a run of letters and digits, or, in an
// unspaced script, its first three letters (a word may begin at any of them;
// fewer where fewer follow); start == s.size() when there is none.
Token token_from(std::string_view s, size_t from) {
    size_t start = from;
    while (start < s.size() && !word_character_at(s, start)) start = next_at(s, start);
    if (start == s.size()) return {start, start, false};
    if (unspaced_at(s, start)) {
        size_t end = next_at(s, start);
        for (int more = 2; more > 0 && end < s.size() && unspaced_at(s, end); --more) end = next_at(s, end);
        return {start, end, true};
    }
    return {start, word_end(s, start), false};
}

}  // namespace

ValueMatcher::ValueMatcher(const std::vector<std::string_view>& values) {
    values_.reserve(values.size());
    for (std::string_view v : values) values_.push_back(fold_value(v));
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
        const Token t = token_from(v, 0);
        if (t.start == v.size()) {
            wordless_.push_back(i);
            continue;
        }
        if (t.unspaced) {
            const size_t second = next_at(v, t.start), third = second < t.end ? next_at(v, second) : t.end;
            const char32_t b = second < t.end ? char_at(v, second) : U'\0';
            const char32_t c = third < t.end ? char_at(v, third) : U'\0';
            if (b == U'\0') single_unspaced_ = true;
            if (b != U'\0' && c == U'\0') two_unspaced_ = true;
            if (unspaced_starts_.empty()) unspaced_starts_.assign(kFilterBits / 64, 0);
            const size_t bit = start_bit(char_at(v, t.start), b, c);
            unspaced_starts_[bit / 64] |= uint64_t{1} << (bit % 64);
        }
        entries_[i].offset = static_cast<uint32_t>(t.start);
        entries_[i].length = static_cast<uint32_t>(t.end - t.start);
        // Into its chain, longest first, so the first value that fits is the
        // longest.
        uint32_t* link = &slots_[slot_of(v.substr(t.start, t.end - t.start))];
        while (*link != kNone && values_[*link].size() >= v.size()) link = &entries_[*link].next;
        entries_[i].next = *link;
        *link = i;
    }
    if (!any) values_.clear();
}

size_t ValueMatcher::start_bit(char32_t a, char32_t b, char32_t c) {
    return ((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du)) >> (32 - kFilterShift);
}

std::string_view ValueMatcher::first_token(uint32_t index) const {
    return std::string_view(values_[index]).substr(entries_[index].offset, entries_[index].length);
}

size_t ValueMatcher::slot_of(std::string_view token) const {
    size_t slot = std::hash<std::string_view>{}(token)&mask_;
    while (slots_[slot] != kNone && first_token(slots_[slot]) != token) slot = (slot + 1) & mask_;
    return slot;
}

bool ValueMatcher::whole_at(std::string_view text, size_t start, uint32_t index) const {
    const std::string_view v = values_[index];
    if (text.size() - start < v.size() || text.compare(start, v.size(), v) != 0) return false;
    if (start > 0 && !word_edge_between(char_before(text, start), char_at(v, 0))) return false;
    const size_t end = start + v.size();
    return end == text.size() || word_edge_between(char_before(v, v.size()), char_at(text, end));
}

void ValueMatcher::look_up(std::string_view text, size_t start, size_t end,
                           std::vector<std::pair<size_t, uint32_t>>& hits) const {
    for (uint32_t i = slots_[slot_of(text.substr(start, end - start))]; i != kNone; i = entries_[i].next) {
        if (entries_[i].offset > start || !whole_at(text, start - entries_[i].offset, i)) continue;
        hits.emplace_back(start - entries_[i].offset, i);
        return;
    }
}

size_t ValueMatcher::look_up_unspaced_run(std::string_view text, size_t at, std::vector<RunLetter>& letters,
                                          std::vector<std::pair<size_t, uint32_t>>& hits) const {
    ClassReader reader;
    // Past the run, each letter handed to `note`.
    auto pass_run = [&](auto&& note) {
        while (at < text.size() && !ascii_at(text, at)) {
            const auto [c, length, k] = reader.at(text, at);
            if (!k.has(CharClass::kUnspaced)) break;
            note(c, at, k);
            at = reader.past(text, at + length, CharClass::kUnspaced, note);
        }
    };
    if (unspaced_starts_.empty()) {
        pass_run([](char32_t, size_t, CharClass) {});
        return at;
    }
    // The run's letters first, each read once; then its windows of three.
    letters.clear();
    pass_run([&](char32_t c, size_t from, CharClass k) {
        letters.push_back({c, static_cast<uint32_t>(from), k.has(CharClass::kMark)});
    });
    const size_t n = letters.size();
    // Three past the last, no letters, at the run's end: a window reads no
    // further than them.
    letters.insert(letters.end(), 3, {U'\0', static_cast<uint32_t>(at), false});
    // A value may begin at any letter of the run: looked up by its first
    // three letters, or by two or one where a value begins with no more.
    const uint64_t* starts = unspaced_starts_.data();
    auto set = [starts](size_t bit) { return (starts[bit / 64] >> (bit % 64)) & 1; };
    const RunLetter* l = letters.data();
    for (size_t i = 0; i < n; ++i) {
        // No value begins with a mark: it belongs to the letter before.
        if (l[i].mark) continue;
        const char32_t a = l[i].c, b = l[i + 1].c, c = l[i + 2].c;
        if (c && set(start_bit(a, b, c))) look_up(text, l[i].at, l[i + 3].at, hits);
        if (two_unspaced_ && b && set(start_bit(a, b, U'\0'))) look_up(text, l[i].at, l[i + 2].at, hits);
        if (single_unspaced_ && set(start_bit(a, U'\0', U'\0'))) look_up(text, l[i].at, l[i + 1].at, hits);
    }
    return at;
}

void ValueMatcher::for_each_match(const FoldedText& folded,
                                  const std::function<void(size_t, size_t, size_t)>& found) const {
    if (values_.empty()) return;
    const std::string_view text = folded.text;
    std::vector<std::pair<size_t, uint32_t>> hits;  // folded start, value
    std::vector<RunLetter> letters;                 // of one unspaced run
    for (uint32_t i : wordless_) {
        const std::string_view v = values_[i];
        for (size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1))
            if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) hits.emplace_back(at, i);
    }
    for (size_t at = 0; at < text.size();) {
        const auto [c, length] = code_point_at(text, at);
        const CharClass k = char_class(c);
        if (!k.has(CharClass::kWord)) {
            at += length;
            continue;
        }
        if (!k.has(CharClass::kUnspaced)) {
            const size_t end = word_end(text, at);
            look_up(text, at, end, hits);
            at = end;
            continue;
        }
        at = look_up_unspaced_run(text, at, letters, hits);
    }
    std::stable_sort(hits.begin(), hits.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return values_[a.second].size() > values_[b.second].size();
    });
    for (size_t k = 0; k < hits.size(); ++k) {
        if (k && hits[k].first == hits[k - 1].first) continue;
        const auto [start, end] = folded.original(hits[k].first, hits[k].first + values_[hits[k].second].size());
        found(start, end, hits[k].second);
    }
}

}  // namespace ormalux::services::privacy_filter
