#pragma once
// What a scrub lets out, as the filter's tests measure it.
#include <string>
#include <string_view>
#include <vector>

#include "records/privacy_filter.h"

namespace ormalux::services::privacy_filter::leaves {

// Everything a scrub answered, which is what leaves.
inline std::string sent(const records::ScrubResult& r) {
    std::string all = r.clean_text;
    for (const std::string& c : r.clean_context.value_or(std::vector<std::string>{})) all += "\n" + c;
    return all;
}

// The longest run of the value's characters that the text holds.
inline size_t longest_piece(std::string_view text, std::string_view value) {
    size_t best = 0;
    for (size_t from = 0; from < value.size(); ++from)
        for (size_t n = best + 1; from + n <= value.size() && text.find(value.substr(from, n)) != std::string::npos;
             ++n)
            best = n;
    return best;
}

}  // namespace ormalux::services::privacy_filter::leaves
