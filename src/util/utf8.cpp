/*
 * Validates, repairs, encodes and decodes UTF-8, with utf8_sequence_length as the judge of what is
 * well-formed. The lossy copy and the scalar decoder share one walk over good sequences and
 * ill-formed stretches, so both put U+FFFD in the same places. Validation has a loop of its own,
 * because it stops at the first bad sequence and can skip plain ASCII in blocks.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace ormalux {
namespace {

// Walks `s` one sequence at a time: `whole(i, n)` for each well-formed one at
// byte i, `bad()` for each maximal ill-formed subpart (one U+FFFD's worth).
template <class Whole, class Bad>
void each_sequence(std::string_view s, Whole&& whole, Bad&& bad) {
    size_t i = 0, bad_length = 0;
    while (i < s.size()) {
        size_t n = utf8_sequence_length(s.data() + i, s.data() + s.size(), bad_length);
        if (n) {
            whole(i, n);
            i += n;
        } else {
            bad();
            // At least 1, so the walk cannot stall. For E2 82 41 it is 2: one replacement covers
            // the first two bytes, then 41 is read as A.
            i += bad_length;
        }
    }
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

}  // namespace

size_t valid_utf8_prefix(std::string_view s) {
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        if (i + 8 <= s.size()) {
            uint64_t word;
            // Copying works at any alignment, and byte order does not matter because the mask
            // tests the top bit of all eight bytes.
            std::memcpy(&word, s.data() + i, 8);
            if ((word & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = utf8_sequence_length(s.data() + i, s.data() + s.size(), bad);
        if (n == 0) return i;
        i += n;
    }
    return i;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    each_sequence(
        s, [&](size_t i, size_t n) { out.append(s.substr(i, n)); }, [&] { out.append("\xEF\xBF\xBD"); });
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        // For U+20AC the three bytes are 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::u32string utf8_to_scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    each_sequence(
        s,
        [&](size_t i, size_t n) {
            auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
            // A single byte is taken as it is: the mask for n = 1 would be 0x3F and turn A (0x41)
            // into 0x01.
            char32_t cp = n == 1 ? b(0) : (b(0) & (0x7F >> n));
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
            out += cp;
        },
        [&] { out += U'\uFFFD'; });
    return out;
}

}  // namespace ormalux
