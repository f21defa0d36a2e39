#pragma once
// Small text measures shared across the core: hexadecimal digits, ASCII white
// space, white space in the Unicode sense (the White_Space property), scalar
// counts and lower-casing.
#include <cstddef>
#include <string>
#include <string_view>

namespace ormalux {

// Whether `c` is a letter of ASCII (A to Z, either case).
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the character has the White_Space property (the list below).
bool is_white_space(char32_t cp);

// The text without spaces and tabs at either end (HTTP's optional white space).
std::string_view trim_spaces_and_tabs(std::string_view text);
// The text without ASCII white space (space, tab, LF, VT, FF, CR) at either end.
std::string_view trim_ascii_space(std::string_view text);

// The text without White_Space characters (U+0009-000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end. Trimming stops at a byte that is not well-formed UTF-8, so no
// ill-formed byte is ever taken for white space.
std::string_view trim_white_space(std::string_view text);
// True when every character is White_Space (also for the empty text).
bool is_all_white_space(std::string_view text);
// The number of Unicode scalar values of well-formed UTF-8 text
// (continuation bytes are not counted).
size_t scalar_count(std::string_view text);

// Full Unicode lower-casing (root locale, so "İ" becomes "i̇"), for comparisons
// only; a byte that is not well-formed UTF-8 becomes U+FFFD.
std::string lower_case_unicode(std::string_view text);
// A to Z lowered, every other byte kept.
std::string lower_case_ascii(std::string_view text);

// The longest piece of an argument that an error text echoes.
inline constexpr size_t kEchoedArgumentChars = 200;

// An argument as an error text echoes it: its first 200 characters (Unicode
// scalar values; a byte that is not well-formed UTF-8 counts as one), followed
// by "…" when it was longer, so a 10 MB argument never comes back whole.
std::string echoed_argument(std::string_view argument);

}  // namespace ormalux
