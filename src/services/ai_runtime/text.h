#pragma once
// Text measures of model names and token texts: Unicode White_Space trimming
// and Unicode scalar counts.
#include <cstdint>
#include <string_view>

namespace ormalux::ai_runtime {

// The text without White_Space characters (U+0009-000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end.
std::string_view trim_white_space(std::string_view text);
// Unicode scalar values of UTF-8 text (continuation bytes are not counted).
uint64_t scalar_count(std::string_view text);

}  // namespace ormalux::ai_runtime
