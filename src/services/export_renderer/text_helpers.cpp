/*
 * Formats times, names and fields for the exports and fits text to character limits. The limiting
 * functions decode UTF-8 to scalars, measure and cut there, and encode the result again, so a cut
 * never splits a multi-byte character.
 */
#include "services/export_renderer/text_helpers.h"

#include <algorithm>

#include "util/clock.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::export_renderer {

namespace {

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// The member pointer lets model and persona names share one loop; searching out itself keeps the
// first-seen order that a sorted set would lose.
std::vector<std::string> distinct(const std::vector<TranscriptLine>& lines,
                                  const std::optional<std::string> TranscriptLine::*member) {
    std::vector<std::string> out;
    for (const TranscriptLine& l : lines) {
        const auto& name = l.*member;
        if (!name || name->empty()) continue;
        if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    }
    return out;
}

}  // namespace

// The division drops the milliseconds, so 1999 ms prints as one second past the epoch.
std::string format_utc_timestamp(uint64_t ms) { return display_utc_from_seconds(static_cast<int64_t>(ms / 1000)); }

std::string format_export_time(uint64_t ms, std::string_view locale) {
    std::string t = format_utc_timestamp(ms);
    // 25'200'000 ms is 7 hours, added before formatting so that the date rolls over too: 20:00 UTC
    // shows as 03:00 of the next day.
    if (locale == "th") return t + " UTC  (" + format_utc_timestamp(ms + 25'200'000) + " +07)";
    return t + " UTC";
}

uint64_t export_now_ms() {
    int64_t ms = now_ms();
    // Cast directly, a negative reading would turn into an enormous unsigned time.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string truncate_with_ellipsis(std::string_view text, size_t max) {
    if (scalar_count(text) <= max) return std::string(text);
    std::u32string s = utf8_to_scalars(text);
    // With max 5, "abcdefg" keeps 4 characters and becomes "abcd…"; the test for 0 keeps max - 1
    // from wrapping round to a huge size.
    s.resize(max == 0 ? 0 : max - 1);
    return to_utf8(s) + "\u2026";
}

std::vector<std::string> wrap_text(std::string_view text, size_t max) {
    if (text.empty()) return {""};
    std::u32string s = utf8_to_scalars(text);
    std::vector<std::string> lines;
    std::u32string current;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_white_space(s[i])) ++i;
        if (i >= s.size()) break;
        size_t start = i;
        while (i < s.size() && !is_white_space(s[i])) ++i;
        std::u32string_view word(s.data() + start, i - start);
        if (!current.empty()) {
            // The 1 is the joining space. With max 5, "ab cd efg" joins the first two words (2 + 1
            // + 2 = 5) and starts a new line for "efg".
            if (current.size() + 1 + word.size() <= max) {
                current += U' ';
                current += word;
                continue;
            }
            lines.push_back(to_utf8(current));
            current.clear();
        }
        if (word.size() <= max) {
            current = word;
            continue;
        }
        // Full pieces go out as lines and the remainder becomes the current line, so later words
        // can still join it: with max 4, "abcdefghij k" gives "abcd", "efgh" and "ij k".
        std::u32string piece;
        for (char32_t c : word) {
            if (piece.size() >= max) {
                lines.push_back(to_utf8(piece));
                piece.clear();
            }
            piece += c;
        }
        current = piece;
    }
    if (!current.empty()) lines.push_back(to_utf8(current));
    return lines;
}

std::vector<std::string> unique_models(const std::vector<TranscriptLine>& lines) {
    return distinct(lines, &TranscriptLine::model_name);
}

std::vector<std::string> unique_personas(const std::vector<TranscriptLine>& lines) {
    return distinct(lines, &TranscriptLine::persona_name);
}

std::string joined_names(const std::vector<std::string>& names) {
    if (names.empty()) return "\u2014";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

void push_txt_field(std::string& buffer, std::string_view key, std::string_view value) {
    buffer += "  ";
    buffer += key;
    size_t n = scalar_count(key);
    // Padding counts scalars, not bytes: "Title" gets 7 spaces. The test also keeps 12 - n from
    // wrapping for a longer key.
    if (n < 12) buffer.append(12 - n, ' ');
    buffer += ": ";
    buffer += value;
    buffer += '\n';
}

}  // namespace ormalux::services::export_renderer
