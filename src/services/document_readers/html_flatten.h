#pragma once
// Bounds the depth of an HTML document before the parser sees it. The
// parser's tree building costs time in proportion to the depth of the open
// elements for every tag, so a page nested a million deep would take hours;
// past a fixed depth the tags are dropped (each becomes one space) and their
// text stays in place, flat inside the deepest element kept. Script, style
// and template elements past that depth go whole, as their text is never
// taken. Nothing changes in a document that stays within the depth.
#include <cstddef>
#include <string>
#include <string_view>

namespace ormalux::services::document_readers {

inline constexpr size_t kMaxHtmlDepth = 256;

// The markup with every element that would open deeper than `max_depth`
// removed as described above. Depth is counted by a light tokenizer: start
// tags of non-void elements open, end tags close up to the nearest open
// element of the same name (a stray end tag closes nothing); comments,
// declarations and the text of raw-text elements (script, style, textarea,
// title, ...) are copied without being read as tags.
std::string flatten_below_depth(std::string_view html, size_t max_depth = kMaxHtmlDepth);

}  // namespace ormalux::services::document_readers
