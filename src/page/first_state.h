#pragma once
// The page document as the window serves it: the saved state written into it,
// so that the first screen (the welcome or the sign-in) is painted from the
// HTML, in the user's language and look, before the page's script is read.
#include <string>
#include <string_view>

namespace ormalux::page {

// `html` with a JSON data block holding `state_json` ahead of the page's root
// element; `html` as it is when it has no such element. The JSON cannot end
// the block early: every "<" in it is written as its escape.
std::string with_first_state(std::string html, std::string_view state_json);

}  // namespace ormalux::page
