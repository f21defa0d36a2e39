#pragma once
// White space in the Unicode sense (the White_Space property), for trimming
// names and credential text and for skipping blank transcript lines.
#include <string_view>

namespace ormalux::workspace {

bool is_white_space(char32_t cp);
// The text without White_Space characters at either end. Input that is not
// well-formed UTF-8 is trimmed only up to the first ill-formed byte.
std::string_view trim_white_space(std::string_view text);
// True when every character is White_Space (also for the empty text).
bool is_all_white_space(std::string_view text);
// The number of Unicode scalar values of well-formed UTF-8 text.
size_t scalar_count(std::string_view text);

}  // namespace ormalux::workspace
