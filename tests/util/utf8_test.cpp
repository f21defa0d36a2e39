#include <gtest/gtest.h>

#include <string_view>

#include "util/utf8.h"

namespace {

using ormalux::utf8_sequence_length;

// The edges of each lead byte's second-byte range are where an off-by-one
// admits an overlong form, a surrogate or a value beyond U+10FFFF.
TEST(Utf8SequenceLength, WellFormedAndMaximalIllFormedSubparts) {
    struct Case {
        std::string_view bytes;
        size_t length, bad;
    } cases[] = {
        {"a", 1, 1},
        {"\x7F", 1, 1},
        {"\xC2\x80", 2, 1},
        {"\xDF\xBF", 2, 1},
        {"\xC0\xAF", 0, 1},  // overlong lead
        {"\xC1\xBF", 0, 1},
        {"\x80", 0, 1},  // stray continuation
        {"\xBF", 0, 1},
        {"\xE0\xA0\x80", 3, 1},
        {"\xE0\x9F\xBF", 0, 1},  // overlong three-byte form
        {"\xED\x9F\xBF", 3, 1},  // U+D7FF
        {"\xED\xA0\x80", 0, 1},  // U+D800
        {"\xEF\xBF\xBF", 3, 1},
        {"\xE1\x80", 0, 2},   // cut after two bytes
        {"\xE1\x80z", 0, 2},  // third byte not a continuation
        {"\xF0\x90\x80\x80", 4, 1},
        {"\xF0\x8F\xBF\xBF", 0, 1},  // overlong four-byte form
        {"\xF4\x8F\xBF\xBF", 4, 1},  // U+10FFFF
        {"\xF4\x90\x80\x80", 0, 1},  // beyond U+10FFFF
        {"\xF3\xBF\xBF", 0, 3},      // cut after three bytes
        {"\xF5\x80\x80\x80", 0, 1},
        {"\xFF", 0, 1},
        {"\xC3\xA9rest", 2, 1},  // only the first sequence counts
    };
    for (const Case& c : cases) {
        size_t bad = 99;
        const char* p = c.bytes.data();
        EXPECT_EQ(utf8_sequence_length(p, p + c.bytes.size(), bad), c.length) << ::testing::PrintToString(c.bytes);
        if (c.length == 0) {
            EXPECT_EQ(bad, c.bad) << ::testing::PrintToString(c.bytes);
        }
        EXPECT_EQ(utf8_sequence_length(p, p + c.bytes.size()), c.length);
    }
}

}  // namespace
