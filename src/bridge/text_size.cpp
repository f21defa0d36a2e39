#include "bridge/text_size.h"

#include <optional>

#include "util/text.h"

namespace ormalux::bridge {

namespace {

// The UTF-8 length of the code unit that "\uXXXX" at `at` names: a surrogate
// counts half of the four bytes its pair makes.
size_t escaped_unit_bytes(std::string_view s, size_t at) {
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6 && i < s.size(); ++i) {
        const int d = hex_digit_value(s[i]);
        if (d < 0) return 1;
        unit = unit * 16 + static_cast<unsigned>(d);
    }
    if (unit < 0x80) return 1;
    if (unit < 0x800) return 2;
    if (unit >= 0xD800 && unit < 0xE000) return 2;
    return 3;
}

// The code unit of "\uXXXX" at `at`, when four hex digits follow.
std::optional<unsigned> escaped_unit(std::string_view s, size_t at) {
    if (at + 6 > s.size() || s[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit_value(s[i]);
        if (d < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(d);
    }
    return unit;
}

}  // namespace

bool holds_lone_surrogate(std::string_view s) {
    for (size_t at = s.find('\\'); at != std::string_view::npos; at = s.find('\\', at)) {
        const auto unit = escaped_unit(s, at);
        if (!unit) {
            at += 2;  // another escape, or a backslash escaped
            continue;
        }
        at += 6;
        if (*unit >= 0xDC00 && *unit < 0xE000) return true;
        if (*unit < 0xD800 || *unit >= 0xDC00) continue;
        const auto low = at < s.size() && s[at] == '\\' ? escaped_unit(s, at) : std::nullopt;
        if (!low || *low < 0xDC00 || *low >= 0xE000) return true;
        at += 6;
    }
    return false;
}

std::string message_too_large_text() {
    return "The call carries more than " + std::to_string(kMaxMessageBytes) +
           " bytes, more than any command takes at once; it was not run. Send less at a time.";
}

size_t string_value_bytes(std::string_view s) {
    size_t total = 0;
    size_t at = s.find('"');
    while (at != std::string_view::npos) {
        // One string from the quote at `at`: runs of plain bytes are counted
        // whole; each escape counts the bytes it stands for.
        size_t bytes = 0, p = at + 1;
        for (;;) {
            const size_t stop = s.find_first_of("\"\\", p);
            if (stop == std::string_view::npos) {
                bytes += s.size() - p;
                p = s.size();
                break;
            }
            bytes += stop - p;
            if (s[stop] == '"') {
                p = stop + 1;
                break;
            }
            if (stop + 1 < s.size() && s[stop + 1] == 'u') {
                bytes += escaped_unit_bytes(s, stop);
                p = stop + 6;
            } else {
                bytes += 1;
                p = stop + 2;
            }
            if (p >= s.size()) break;
        }
        const size_t next = p < s.size() ? s.find_first_not_of(" \t\r\n", p) : std::string_view::npos;
        if (next == std::string_view::npos || s[next] != ':') total += bytes;
        at = next == std::string_view::npos ? next : s.find('"', next);
    }
    return total;
}

}  // namespace ormalux::bridge
