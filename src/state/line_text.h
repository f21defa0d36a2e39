#pragma once
// Line handling shared by the vault's JSON-lines files.
#include <string_view>

namespace ormalux::vault {

// Calls fn(line) for each line of `text`: split at LF, a CR before the LF
// dropped, a last line without LF counted, no empty line after a final LF.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
}

// Removes the characters with the Unicode White_Space property from both ends
// (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). Expects valid UTF-8.
std::string_view trim_white_space(std::string_view s);

}  // namespace ormalux::vault
