/*
 * Trims, measures, lowers and shortens text without splitting a well-formed UTF-8 sequence. The
 * Unicode trim measures one sequence at an end, decodes it and looks the scalar up in the
 * White_Space switch, moving inwards until something else turns up. The trims return views into
 * the caller's bytes, which must outlive the result, while lower-casing and echoing return strings
 * of their own.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace ormalux {

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// The scalar value of the well-formed sequence of `len` bytes at p.
char32_t decode(const char* p, size_t len) {
    auto b = [p](size_t k) { return static_cast<unsigned char>(p[k]); };
    if (len == 1) return b(0);
    // The shift leaves just the payload bits of the lead byte: for E3 80 80, 0x7F >> 3 is 0x0F, so
    // the lead gives 3 and two rounds of six bits make it 0x3000.
    char32_t cp = b(0) & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    return cp;
}

// Length of the White_Space character that starts at p, or 0.
size_t white_space_at(const char* p, const char* end) {
    size_t len = utf8_sequence_length(p, end);
    return len != 0 && is_white_space(decode(p, len)) ? len : 0;
}

// Length of the White_Space character that ends at `end`, or 0. Every
// White_Space character takes at most three bytes.
size_t white_space_before(const char* begin, const char* end) {
    // Tries the last one, two, then three bytes until they form exactly one sequence. The tail of
    // a four-byte character matches at no length and falls through to 0.
    for (size_t len = 1; len <= 3 && len <= static_cast<size_t>(end - begin); ++len)
        if (utf8_sequence_length(end - len, end) == len) return is_white_space(decode(end - len, len)) ? len : 0;
    return 0;
}

}  // namespace

std::string_view trim_spaces_and_tabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view trim_ascii_space(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_white_space(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end) {
        size_t len = white_space_at(begin, end);
        if (len == 0) break;
        begin += len;
    }
    // Bounded by the start already moved above, so text that is all white space ends as an empty
    // view.
    while (end > begin) {
        size_t len = white_space_before(begin, end);
        if (len == 0) break;
        end -= len;
    }
    return {begin, static_cast<size_t>(end - begin)};
}

bool is_all_white_space(std::string_view text) { return trim_white_space(text).empty(); }

size_t scalar_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string lower_case_unicode(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lower_case_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string echoed_argument(std::string_view argument) {
    const char* p = argument.data();
    const char* end = p + argument.size();
    for (size_t chars = 0; p < end; ++chars) {
        // Tested only while bytes remain, so exactly 200 characters come back whole and a 201st
        // causes the cut.
        if (chars == kEchoedArgumentChars) {
            std::string cut(argument.data(), static_cast<size_t>(p - argument.data()));
            cut += "\xE2\x80\xA6";  // …
            return cut;
        }
        size_t n = utf8_sequence_length(p, end);
        p += n == 0 ? 1 : n;
    }
    return std::string(argument);
}

}  // namespace ormalux
