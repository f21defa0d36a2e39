#include "state/line_text.h"

namespace ormalux::vault {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    if (b(0) >= 0xC0 && b(0) < 0xE0 && s.size() >= 2)
        return is_white_space(((b(0) & 0x1F) << 6) | (b(1) & 0x3F)) ? 2 : 0;
    if (b(0) >= 0xE0 && b(0) < 0xF0 && s.size() >= 3)
        return is_white_space(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)) ? 3 : 0;
    return 0;  // four-byte characters hold no white space
}

// Length of the white-space character at the end of `s`, or 0.
size_t trailing_space(std::string_view s) {
    size_t start = s.size();
    // Step back over continuation bytes to the start of the last character.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return 0;
    --start;
    size_t len = s.size() - start;
    return leading_space(s.substr(start)) == len ? len : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    while (size_t n = leading_space(s)) s.remove_prefix(n);
    while (size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

}  // namespace ormalux::vault
