/*
 * Inserts the state as a script element before the first app root, which is found by its exact
 * text.
 */
#include "page/first_state.h"

namespace ormalux::page {

std::string with_first_state(std::string html, std::string_view state_json) {
    constexpr std::string_view kRoot = "<div id=\"app\">";
    const size_t at = html.find(kRoot);
    if (at == std::string::npos) return html;
    std::string block = "<script type=\"application/json\" id=\"first-state\">";
    block.reserve(block.size() + state_json.size() + 16);
    for (char c : state_json) {
        // Valid JSON has "<" only inside strings, where the escape reads back as the same
        // character.
        if (c == '<')
            block += "\\u003c";
        else
            block += c;
    }
    block += "</script>";
    html.insert(at, block);
    return html;
}

}  // namespace ormalux::page
