#pragma once
// Private-key blocks, found by their markers rather than as one expression
// from the begin marker to the end marker: a block longer than the text that
// holds it (a document passage cut out of one) has only one marker in view,
// or none, and still must not leave.
#include <cstddef>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::services::privacy_filter {

struct KeyBlock {
    size_t start = 0, end = 0;
    bool operator==(const KeyBlock&) const = default;
};

// In `text` (UTF-8), ascending and apart:
// - a begin marker ("-----BEGIN <label> PRIVATE KEY-----") up to its end
//   marker; when none follows, to the end of a document passage
//   (`passage`), or in another text to the end of the key lines after it;
// - an end marker with no begin marker before it, from the start of a
//   passage (or the block before it), or in another text from the start of
//   the key lines before it, to its end (a text that quotes several passages
//   is not one document: a marker of one passage masks none of the others);
// - a run of key lines with no marker in view: at least two lines of 60 to
//   80 base64 characters (not all hexadecimal digits), with the cut line on
//   either side of them.
// Fails only when a search exceeds its match limit.
Result<std::vector<KeyBlock>> find_key_blocks(std::string_view text, bool passage);

}  // namespace ormalux::services::privacy_filter
