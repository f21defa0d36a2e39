/*
 * Checks the two id validators and the white space helpers against tables of inputs. Both
 * validators apply their rules in a fixed order, length, then forbidden characters, then the
 * permitted alphabet, and the first broken rule gives the error code. Many cases therefore break
 * one rule while satisfying those before it.
 */
#include <gtest/gtest.h>

#include "workspace/ids.h"
#include "workspace/unicode_space.h"

using namespace ormalux::workspace;

namespace {

std::string outcome(const ormalux::Status<>& s) { return s ? "ok" : s.error(); }

}  // namespace

TEST(WorkspaceIds, SessionIdRuleInOrder) {
    struct Case {
        std::string id;
        const char* want;
    };
    // The length runs from 12 to 48 bytes. Two dots in a row are a forbidden sequence, while a
    // single dot only fails the alphabet. The case with a NUL passes its size of 13, since a plain
    // literal would end after six bytes and fail on length instead.
    const Case cases[] = {
        {"1734000000000_abc123", "ok"},
        {"abcdefghijkl", "ok"},  // 12 bytes
        {std::string(48, 'a'), "ok"},
        {"abcdefghijk", "invalid_id_length"},  // 11
        {std::string(49, 'a'), "invalid_id_length"},
        {"", "invalid_id_length"},
        {"abcdef/ghijkl", "invalid_id_chars"},
        {"abcdef\\ghijkl", "invalid_id_chars"},
        {"abcdef:ghijkl", "invalid_id_chars"},
        {"abcdef..ghijkl", "invalid_id_chars"},
        {"abcdef.ghijkl", "invalid_id_format"},
        {"abcdefGhijkl", "invalid_id_format"},
        {"abcdef-ghijkl", "invalid_id_format"},
        {std::string("abcdef\0ghijkl", 13), "invalid_id_format"},
        {"abcdef\xc3\xa9ghijk", "invalid_id_format"},
        {"ab/", "invalid_id_length"},  // length decides first
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_session_id(c.id)), c.want) << c.id;
}

TEST(WorkspaceIds, PersonaIdRuleInOrder) {
    struct Case {
        std::string id;
        const char* want;
    };
    // Here 1 to 32 bytes are allowed, and a hyphen is accepted, unlike in a session id. Capitals
    // are refused in both.
    const Case cases[] = {
        {"a", "ok"},
        {"my-persona_2", "ok"},
        {std::string(32, 'z'), "ok"},
        {"", "invalid_id_length"},
        {std::string(33, 'z'), "invalid_id_length"},
        {"a..b", "invalid_id_chars"},
        {"a:b", "invalid_id_chars"},
        {"a/b", "invalid_id_chars"},
        {"a.b", "invalid_id_format"},
        {"Ab", "invalid_id_format"},
        {"\xc3\xa9", "invalid_id_format"},
        {"a b", "invalid_id_format"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_persona_id(c.id)), c.want) << c.id;
}

TEST(WorkspaceUnicodeSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space("  ab  "), "ab");
    // The literal is split because a hexadecimal escape takes as many digits as follow, and would
    // swallow the "ab".
    EXPECT_EQ(trim_white_space("\xe3\x80\x80"
                               "ab\xc2\xa0\t\n"),
              "ab");                                                // U+3000 ... U+00A0
    EXPECT_EQ(trim_white_space("\xe2\x80\xa8"), "");                // U+2028
    EXPECT_EQ(trim_white_space("a\xe2\x80\x8b"), "a\xe2\x80\x8b");  // U+200B is not White_Space
    EXPECT_TRUE(is_all_white_space(""));
    EXPECT_TRUE(is_all_white_space(" \t\r\xc2\x85"));
    EXPECT_FALSE(is_all_white_space(" x "));
    // Five bytes, but two characters: one of two bytes and one of three.
    EXPECT_EQ(scalar_count("\xc3\xa9\xe4\xb8\xad"), 2u);
}
