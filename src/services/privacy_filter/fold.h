#pragma once
// The form in which the value matcher compares texts and values: Unicode
// NFC, case folded, every run of white space of any kind (blanks, tabs, line
// breaks, no-break spaces) as one blank. "ANNIKA\nBerg" and "Annika Berg", or
// "José" written with a combining accent and with the composed letter, read
// the same to a person and to a model, so they are one value here. The
// folded text remembers where each of its bytes came from, so a match in it
// masks the text as typed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ormalux::services::privacy_filter {

struct FoldedText {
    std::string text;
    // Per byte of `text`: the bytes of the original it was folded from. A
    // piece that folds as one (a letter with its marks, a run of white
    // space) gives all its bytes the piece's bounds.
    std::vector<uint32_t> from, to;

    // The original bytes of folded [start, end), end > start.
    std::pair<size_t, size_t> original(size_t start, size_t end) const { return {from[start], to[end - 1]}; }
};

// `text` is UTF-8.
FoldedText fold_text(std::string_view text);
// The folded form alone, for a value.
std::string fold_value(std::string_view value);

// The code point that begins at `at` (UTF-8, `at` < text.size()), and the
// number of its bytes.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at);

// A letter, a combining mark or a decimal digit, in the Unicode sense.
bool word_code_point(char32_t c);
bool mark_code_point(char32_t c);
// A letter or mark of a script written without spaces between words: Thai,
// Lao, Khmer, Myanmar, Chinese, Japanese. Between two of them a word may
// end, so a value may too.
bool unspaced_letter(char32_t c);

}  // namespace ormalux::services::privacy_filter
