// The shared text helpers: character counts are scalar values, never bytes.
#include "services/export_renderer/text_helpers.h"

#include <gtest/gtest.h>

namespace ormalux::services::export_renderer {
namespace {

using Lines = std::vector<std::string>;

// An empty text still gives one empty line, while a text of white space alone gives no lines at
// all. A run of white space shrinks to one space, so the "\r\n\t" between two words leaves a
// single gap.
TEST(export_transcript_text_helpers, WrapText) {
    // Too long for two lines of 95, so the word itself is cut: 95 + 95 + 10. After "hello" it
    // starts on a new line instead of filling the 89 places left.
    const std::string word200(200, 'w');
    struct Case {
        std::string text;
        size_t max;
        Lines lines;
    } cases[] = {
        {"", 10, {""}},
        {"   ", 10, {}},
        {"a b", 3, {"a b"}},
        {"a b", 2, {"a", "b"}},
        {word200, 95, {std::string(95, 'w'), std::string(95, 'w'), std::string(10, 'w')}},
        {"hello " + word200, 95, {"hello", std::string(95, 'w'), std::string(95, 'w'), std::string(10, 'w')}},
        {"one\ntwo\r\n\tthree", 20, {"one two three"}},  // line breaks are white space
        {"a\u00A0b\u3000c", 20, {"a b c"}},              // so are the Unicode spaces
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35",
         3,
         {"\u0E2A\u0E27\u0E31", "\u0E2A\u0E14\u0E35"}},  // Thai by characters
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_text(c.text, c.max), c.lines) << c.text << " / " << c.max;
}

// The ellipsis counts toward the limit: six characters at a limit of 5 keep four plus the mark,
// and exactly five stay whole.
TEST(export_transcript_text_helpers, TruncateWithEllipsis) {
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"abcdef", 5, "abcd\u2026"},
        {"abcde", 5, "abcde"},
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", 4, "\u0E2A\u0E27\u0E31\u2026"},  // never inside a character
        {std::string(100, 'x'), 80, std::string(79, 'x') + "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_with_ellipsis(c.text, c.max), c.want) << c.text;
}

TEST(export_transcript_text_helpers, TimeTexts) {
    EXPECT_EQ(format_utc_timestamp(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_utc_timestamp(1'767'605'472'345), "2026-01-05 09:31:12");
    EXPECT_EQ(format_export_time(0, "en"), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(format_export_time(0, "th"), "1970-01-01 00:00:00 UTC  (1970-01-01 07:00:00 +07)");
    // Only the exact locale "th" adds the +07 time; another case, a region suffix or an empty
    // locale gives UTC alone.
    for (const char* locale : {"TH", "th-TH", ""}) EXPECT_EQ(format_export_time(0, locale), "1970-01-01 00:00:00 UTC");
}

// Keys are padded to 12 columns before the colon, so "Title" gets seven spaces. "Buddhist Year"
// has 13 characters: it is not cut, and its colon moves one column right.
TEST(export_transcript_text_helpers, KeyLines) {
    std::string out;
    push_txt_field(out, "Session ID", "s1");
    push_txt_field(out, "Buddhist Year", "x");
    push_txt_field(out, "Title", "\u0E44\u0E17\u0E22");
    EXPECT_EQ(out, "  Session ID  : s1\n  Buddhist Year: x\n  Title       : \u0E44\u0E17\u0E22\n");
}

TEST(export_transcript_text_helpers, DistinctNamesInFirstSeenOrder) {
    auto line = [](std::optional<std::string> model, std::optional<std::string> persona) {
        TranscriptLine l;
        l.model_name = std::move(model);
        l.persona_name = std::move(persona);
        return l;
    };
    // Empty and absent names are both skipped, and the second "a" and "p1" add nothing.
    std::vector<TranscriptLine> lines = {line("a", "p1"), line("", std::nullopt), line(std::nullopt, "p1"),
                                         line("b", "p2"), line("a", std::nullopt)};
    EXPECT_EQ(unique_models(lines), (Lines{"a", "b"}));
    EXPECT_EQ(unique_personas(lines), (Lines{"p1", "p2"}));
    EXPECT_EQ(joined_names(unique_models(lines)), "a, b");
    EXPECT_EQ(joined_names(unique_models({line(std::nullopt, std::nullopt)})), "\u2014");
}

}  // namespace
}  // namespace ormalux::services::export_renderer
