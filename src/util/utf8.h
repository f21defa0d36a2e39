#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ormalux {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);
// Length of the longest well-formed UTF-8 prefix.
size_t valid_utf8_prefix(std::string_view bytes);
// Decodes lossily: each maximal ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace ormalux
