#pragma once
// Line handling shared by the vault's JSON-lines files.
#include <string_view>

#include "util/text.h"

namespace ormalux::vault {

// White space in the Unicode sense, as every vault file trims it.
using ormalux::trim_white_space;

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

}  // namespace ormalux::vault
