/*
 * Decodes UTF-8 by hand so that trimming and counting need no locale. Trimming walks inward from
 * both ends, one decoded character at a time, and stops at the first character that is not white
 * space or does not decode. Counting skips the decoder and looks at lead bytes alone.
 */
#include "workspace/unicode_space.h"

#include <cstdint>

namespace ormalux::workspace {

namespace {

// Decodes one scalar value at `i`; returns its length in bytes, 0 when the
// bytes there are not a well-formed sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Bytes 0x80 to 0xC1 get length 0: they are continuation bytes, or leads that could only start
    // an overlong form.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
    cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Indexed by length, this refuses overlong forms: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length of the White_Space character that ends at `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
    // Three bytes are enough, since the longest white space character here, such as U+3000 (E3 80
    // 80), takes three.
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        char32_t cp;
        if (decode_at(s, end - len, cp) == len) return is_white_space(cp) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    char32_t cp;
    while (begin < text.size()) {
        size_t len = decode_at(text, begin, cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

bool is_all_white_space(std::string_view text) { return trim_white_space(text).empty(); }

size_t scalar_count(std::string_view text) {
    size_t n = 0;
    // Counts each byte that is not a continuation byte, so C3 A9 adds one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace ormalux::workspace
