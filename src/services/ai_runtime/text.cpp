/*
 * Trims Unicode white space off both ends of a UTF-8 text and counts its characters. Trimming
 * decodes forwards from the front; at the back it first steps to where the last character starts,
 * then decodes it with the same decoder. The result is a view into the caller's bytes and lives no
 * longer than they do.
 */
#include "services/ai_runtime/text.h"

namespace ormalux::ai_runtime {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the character starting at i (well-formed input assumed; a stray
// byte reads as itself) and returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    // A continuation byte passes the c < 0xe0 test above and would wrongly take two bytes.
    if (c >= 0x80 && c < 0xc0) n = 1;
    if (i + n > s.size()) n = 1;
    cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3f);
    return n;
}

// Start of the character that ends at `end` (exclusive).
size_t start_before(std::string_view s, size_t end) {
    size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        size_t n = decode_at(s, begin, cp);
        if (!is_white_space(cp)) break;
        begin += n;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t st = start_before(s, end);
        if (st < begin) break;
        char32_t cp;
        decode_at(s, st, cp);
        if (!is_white_space(cp)) break;
        end = st;
    }
    return s.substr(begin, end - begin);
}

uint64_t scalar_count(std::string_view s) {
    uint64_t n = 0;
    // One byte per character is not of the form 10xxxxxx: "é" (C3 A9) adds 1.
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

}  // namespace ormalux::ai_runtime
