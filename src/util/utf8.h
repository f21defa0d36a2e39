#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ormalux {

// Length (1 to 4) of the well-formed UTF-8 sequence starting at p (p < end),
// or 0 when the bytes there are ill-formed or cut off (no overlongs, no
// surrogates, nothing beyond U+10FFFF). When 0, `bad` is the length of the
// maximal ill-formed subpart there (at least 1): the bytes one U+FFFD stands
// for. Inline: the JSON lexer calls it for every non-ASCII byte of a string.
inline size_t utf8_sequence_length(const char* p, const char* end, size_t& bad) {
    auto c = static_cast<unsigned char>(p[0]);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        need = 1;
    else if (c == 0xe0) {
        need = 2;
        lo = 0xa0;
    } else if (c == 0xed) {
        need = 2;
        hi = 0x9f;
    } else if (c >= 0xe1 && c <= 0xef)
        need = 2;
    else if (c == 0xf0) {
        need = 3;
        lo = 0x90;
    } else if (c == 0xf4) {
        need = 3;
        hi = 0x8f;
    } else if (c >= 0xf1 && c <= 0xf3)
        need = 3;
    else
        return 0;
    auto at = [p](size_t k) { return static_cast<unsigned char>(p[k]); };
    const size_t avail = static_cast<size_t>(end - p);
    if (avail > need) {
        if (at(1) < lo || at(1) > hi) return 0;
        for (size_t k = 2; k <= need; ++k)
            if ((at(k) & 0xc0) != 0x80) {
                bad = k;
                return 0;
            }
        return need + 1;
    }
    // Cut off by the end: the lead byte and the fitting continuation bytes
    // after it form the ill-formed part.
    size_t k = 1;
    if (avail > 1 && at(1) >= lo && at(1) <= hi)
        for (k = 2; k < avail && (at(k) & 0xc0) == 0x80;) ++k;
    bad = k;
    return 0;
}

inline size_t utf8_sequence_length(const char* p, const char* end) {
    size_t bad;
    return utf8_sequence_length(p, end, bad);
}

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);
// Length of the longest well-formed UTF-8 prefix.
size_t valid_utf8_prefix(std::string_view bytes);
// Decodes lossily: each maximal ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);
// The scalar values of the text; each maximal ill-formed sequence gives U+FFFD.
std::u32string utf8_to_scalars(std::string_view bytes);

}  // namespace ormalux
