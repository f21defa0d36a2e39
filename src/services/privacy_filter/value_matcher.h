#pragma once
// Finds many known values in a text in one pass, each only as a whole token
// of the folded form (fold.h): where a value begins or ends with a letter or
// a digit, the character beside it in the text is neither. So "a" is not
// found in "plan", "Ann" not in "Annual", "1" not in "[EMAIL_01]", while
// "ANNIKA\nBERG" is "Annika Berg". In the scripts written without spaces
// (Thai, Chinese, Japanese, …) a value's edge between two of their letters is
// a word edge: "สมชาย" is found in "คุณสมชายไปไหน", since nothing else tells
// a name from the words around it there. The values are indexed by their
// first token (a run of letters and digits, or the first three letters of an
// unspaced script); the text's tokens are looked up in that index, and each
// value that begins with the token is compared in place, so the cost is one
// pass over the text and one lookup per token, however many values there are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/fold.h"

namespace ormalux::services::privacy_filter {

// Whether the character that begins at `at` continues a word: a letter, a
// combining mark or a decimal digit, in the Unicode sense. `text` is UTF-8.
inline bool word_character_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) return word_code_point(code_point_at(text, at).first);
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Where the character that ends just before `at` (> 0) begins: the walk back
// over UTF-8 continuation bytes.
inline size_t char_start_before(std::string_view text, size_t at) {
    size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

class ValueMatcher {
public:
    // The values are folded and kept; empty ones are ignored.
    explicit ValueMatcher(const std::vector<std::string_view>& values);

    bool empty() const { return values_.empty(); }

    // Every whole-token occurrence in `text` (folded by fold_text), at most
    // one per start (the longest value there), in ascending start order:
    // `found(start, end, index)` with the original text's offsets and the
    // index into the values given. Occurrences may overlap.
    void for_each_match(const FoldedText& text,
                        const std::function<void(size_t start, size_t end, size_t index)>& found) const;

private:
    struct Entry {
        uint32_t offset = 0, length = 0;  // of the first token in the folded value
        uint32_t next = UINT32_MAX;       // the next value with the same first token, longer ones first
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    bool whole_at(std::string_view text, size_t start, uint32_t index) const;
    // The slot of the first token in the open-addressed table: the chain of
    // values that begin with it, or an empty slot where it would go.
    size_t slot_of(std::string_view token) const;
    std::string_view first_token(uint32_t index) const;
    // The values that begin with `token` at `start` of the text.
    void look_up(std::string_view text, size_t start, size_t end, std::vector<std::pair<size_t, uint32_t>>& hits) const;
    // The values that begin in the run of unspaced letters at `at` (with
    // `letters` for scratch); where the run ends.
    struct RunLetter {
        char32_t c;
        uint32_t at;
        bool mark;
    };
    size_t look_up_unspaced_run(std::string_view text, size_t at, std::vector<RunLetter>& letters,
                                std::vector<std::pair<size_t, uint32_t>>& hits) const;

    std::vector<std::string> values_;  // folded
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // chain heads by first token, kNone where free
    size_t mask_ = 0;
    std::vector<uint32_t> wordless_;  // values without a letter or digit
    // Some value begins with a single unspaced letter, or with just two: the
    // text is looked up by one letter, or by two, as well as by three there.
    bool single_unspaced_ = false, two_unspaced_ = false;
    // The first three letters of the values that begin in an unspaced
    // script (fewer where fewer are unspaced, the rest zero), as bits of a
    // small filter: most letters of such a text begin no value, and the
    // filter tells so without a lookup.
    std::vector<uint64_t> unspaced_starts_;
    static size_t start_bit(char32_t a, char32_t b, char32_t c);
};

}  // namespace ormalux::services::privacy_filter
