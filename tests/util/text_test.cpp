#include <gtest/gtest.h>

#include <string_view>

#include "util/text.h"

namespace {

using ormalux::hex_digit_value;
using ormalux::is_all_white_space;
using ormalux::trim_ascii_space;
using ormalux::trim_spaces_and_tabs;
using ormalux::trim_white_space;

TEST(UtilText, HexDigitValues) {
    struct Case {
        char c;
        int value;
    } cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
        {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\xC3', -1},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

TEST(UtilText, AsciiTrims) {
    struct Case {
        std::string_view text, spaces_and_tabs, ascii_space;
    } cases[] = {
        {"", "", ""},
        {" \t a b \t ", "a b", "a b"},
        {"\r\n\v\f a \f\v\n\r", "\r\n\v\f a \f\v\n\r", "a"},
        {"\t\r\n", "\r\n", ""},
        {"\xC2\xA0"
         "a ",
         "\xC2\xA0"
         "a",
         "\xC2\xA0"
         "a"},  // U+00A0 is not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_spaces_and_tabs(c.text), c.spaces_and_tabs) << ::testing::PrintToString(c.text);
        EXPECT_EQ(trim_ascii_space(c.text), c.ascii_space) << ::testing::PrintToString(c.text);
    }
}

// Ill-formed bytes must never be read as white space: a stray 0x85 or 0xA0 is
// the last byte of NEL and NO-BREAK SPACE, and an overlong form can spell a
// space.
TEST(UtilText, TrimWhiteSpace) {
    struct Case {
        std::string_view text, trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\xC2\x85"
         "a"
         "\xC2\xA0",
         "a"},  // U+0085, U+00A0
        {"\xE1\x9A\x80"
         "a"
         "\xE2\x80\x80",
         "a"},  // U+1680, U+2000
        {"\xE2\x80\x8A"
         "a"
         "\xE2\x80\xA8\xE2\x80\xA9",
         "a"},  // U+200A, U+2028, U+2029
        {"\xE2\x80\xAF"
         "a"
         "\xE2\x81\x9F\xE3\x80\x80",
         "a"},  // U+202F, U+205F, U+3000
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},  // U+200B is not White_Space
        {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},                                        // nor is U+FEFF
        {"a\xF0\x9F\x98\x80 ", "a\xF0\x9F\x98\x80"},  // four-byte character kept
        {" \x85", "\x85"},                            // stray continuation bytes
        {"\xA0 a", "\xA0 a"},
        {" \xC0\xA0 ", "\xC0\xA0"},  // overlong space
        {" \xE2\x80", "\xE2\x80"},   // cut-off sequence
        {"\xE3\x80\x80", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << ::testing::PrintToString(c.text);
    EXPECT_TRUE(is_all_white_space(""));
    EXPECT_TRUE(is_all_white_space("\xE3\x80\x80 \t"));
    EXPECT_FALSE(is_all_white_space(" \x85"));
}

TEST(UtilText, EchoedArgumentsAreCutAtTwoHundredCharacters) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string thai = "\xE0\xB8\x81";  // one character, three bytes
    struct Case {
        std::string in, out;
    };
    std::string thai200, thai201;
    for (int i = 0; i < 200; ++i) thai200 += thai;
    thai201 = thai200 + thai;
    const Case cases[] = {
        {"", ""},
        {"date", "date"},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a') + ellipsis},
        {std::string(10 << 20, 'a'), std::string(200, 'a') + ellipsis},
        {thai200, thai200},
        {thai201, thai200 + ellipsis},  // never cut inside a character
        {std::string(199, 'a') + thai + "b", std::string(199, 'a') + thai + ellipsis},
        {std::string(300, '\xff'), std::string(200, '\xff') + ellipsis},  // stray bytes count one each
    };
    for (const auto& c : cases) EXPECT_EQ(ormalux::echoed_argument(c.in), c.out) << c.in.substr(0, 20);
}

}  // namespace
