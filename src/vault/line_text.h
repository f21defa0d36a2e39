#pragma once
// Line handling shared by the vault's JSON-lines files.
#include <string>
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

// The text up to and with its last LF: a last line without LF is what an
// append cut off by a crash leaves, and readers of appended files skip it.
inline std::string_view whole_lines(std::string_view text) {
    size_t lf = text.rfind('\n');
    return lf == std::string_view::npos ? std::string_view() : text.substr(0, lf + 1);
}

// The same cut over bytes that arrive in pieces, cut anywhere: feed() calls
// fn(line) for each line its piece ends (a CR before the LF dropped), and
// rest() holds the bytes after the last LF, a last line without LF. Only the
// line being cut is kept, so a file of any length is read in the memory of
// its longest line.
class LinePieces {
public:
    template <class Fn>
    void feed(std::string_view bytes, Fn&& fn) {
        while (!bytes.empty()) {
            size_t lf = bytes.find('\n');
            if (lf == std::string_view::npos) {
                partial_.append(bytes);
                return;
            }
            std::string_view line = bytes.substr(0, lf);
            if (!partial_.empty()) {
                partial_.append(line);
                line = partial_;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            fn(line);
            partial_.clear();
            bytes.remove_prefix(lf + 1);
        }
    }
    std::string_view rest() const { return partial_; }
    void clear_rest() { partial_.clear(); }

private:
    std::string partial_;
};

}  // namespace ormalux::vault
