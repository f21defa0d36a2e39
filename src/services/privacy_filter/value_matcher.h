#pragma once
// Finds many known values in a text in one pass, each only as a whole token:
// where a value begins or ends with a letter or a digit, the character beside
// it in the text is neither. So "a" is not found in "plan", "Ann" not in
// "Annual", "1" not in "[EMAIL_01]". The values are indexed by their first
// word (the first run of letters and digits in them); the text's words are
// looked up in that index, and each value that begins with the word is
// compared in place, so the cost is one pass over the text and one lookup per
// word, however many values there are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace ormalux::services::privacy_filter {

// Whether the character that begins at `at` continues a word: a letter, a
// combining mark or a decimal digit, in the Unicode sense. `text` is UTF-8.
bool non_ascii_word_character_at(std::string_view text, size_t at);
inline bool word_character_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) return non_ascii_word_character_at(text, at);
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
// The same for the character that ends just before `at`.
bool word_character_before(std::string_view text, size_t at);

class ValueMatcher {
public:
    // The values are viewed, not copied: they must outlive the matcher.
    // Empty values are ignored.
    explicit ValueMatcher(const std::vector<std::string_view>& values);

    bool empty() const { return values_.empty(); }

    // Every whole-token occurrence, at most one per start offset (the
    // longest value there), in ascending start order: `found(start, end,
    // index)` with the index into the values given. Occurrences may overlap.
    void for_each_match(std::string_view text,
                        const std::function<void(size_t start, size_t end, size_t index)>& found) const;

private:
    struct Entry {
        uint32_t offset = 0, length = 0;  // of the first word in the value
        uint32_t next = UINT32_MAX;       // the next value with the same first word, longer ones first
    };
    static constexpr uint32_t kNone = UINT32_MAX;
    bool whole_at(std::string_view text, size_t start, uint32_t index) const;
    // The slot of the first word in the open-addressed table: the chain of
    // values that begin with it, or an empty slot where it would go.
    size_t slot_of(std::string_view word) const;
    std::string_view first_word(uint32_t index) const;

    std::vector<std::string_view> values_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // chain heads by first word, kNone where free
    size_t mask_ = 0;
    std::vector<uint32_t> wordless_;  // values without a letter or digit
};

}  // namespace ormalux::services::privacy_filter
