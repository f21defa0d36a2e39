/*
 * Pins what the JSON parser accepts, which value kind and exact value it gives, and the wording
 * and position of its errors. Number tests separate the choice of kind from the rounding of
 * floats, which is compared with std::from_chars as the reference. The remaining tests cover key
 * order and repeated keys, string unescaping, a table of syntax errors, and the limit on open
 * brackets.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "records/json/parse.h"

using namespace ormalux::json;

namespace {

// Reduces a parse to one comparable text, so a case that wrongly succeeds shows up as "ok" against
// the expected error.
std::string error_of(std::string_view text) {
    auto r = parse(text);
    return r.ok() ? "ok" : r.error();
}

}  // namespace

TEST(JsonParse, NumbersAreClassifiedByLiteral) {
    struct Case {
        const char* text;
        Value::Kind kind;
    };
    // A literal with a point or an exponent is F64 even if it is whole. Other literals are U64 if
    // not negative and I64 if negative, and go to F64 just past the 64-bit range:
    // 18446744073709551615 still fits, one more does not. "-0" has no fraction and counts as the
    // unsigned 0, while "-0.0" stays a float.
    const Case cases[] = {
        {"5", Value::Kind::U64},
        {"-5", Value::Kind::I64},
        {"5.0", Value::Kind::F64},
        {"5e0", Value::Kind::F64},
        {"18446744073709551615", Value::Kind::U64},
        {"18446744073709551616", Value::Kind::F64},
        {"-9223372036854775808", Value::Kind::I64},
        {"-9223372036854775809", Value::Kind::F64},
        {"-0", Value::Kind::U64},
        {"-0.0", Value::Kind::F64},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
    // Past the integer range the value is 2 to the power 64, which a double holds exactly.
    EXPECT_EQ(parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
    EXPECT_EQ(parse("-0")->as_u64(), 0u);
    EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
    // The smallest positive double is about 4.94e-324 and half of it about 2.47e-324. The literal
    // lies just above that half, so it rounds up to the smallest double and not down to zero.
    EXPECT_EQ(parse("2.5e-324")->as_f64(), 5e-324);  // nearest value, correctly rounded
    // Too small a number becomes zero and keeps its sign, as the next line checks; too large a
    // one, such as 1e400, is an error instead.
    EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
    EXPECT_TRUE(std::signbit(parse("-1e-400")->as_f64()));
    EXPECT_EQ(parse("1.7976931348623157e308")->as_f64(), 1.7976931348623157e308);
}

// Every float literal reads as the double that from_chars gives, bit for
// bit: short literals (the usual vector components) around the limits of 19
// digits, 53 bits and powers of ten within ±22, and long ones beside them.
TEST(JsonParse, FloatsAreTheCorrectlyRoundedDouble) {
    // Pairs that straddle a limit: 1e22 is the last power of ten a double holds exactly and 1e23
    // is not exact; 9007199254740993 is 2 to the power 53 plus 1, a tie that rounds to the even
    // 9007199254740992; and the two long digit runs with e-3 have 19 and 20 digits.
    std::vector<std::string> texts = {"0.0",
                                      "-0.0",
                                      "0e0",
                                      "1e22",
                                      "1e23",
                                      "1e-22",
                                      "1e-23",
                                      "9007199254740992.0",
                                      "9007199254740993.0",
                                      "9007199254740993e-5",
                                      "1234567890123456789e-3",
                                      "12345678901234567890e-3",
                                      "0.00000000000000000000000123",
                                      "123.456e-20",
                                      "4.9406564584124654e-324",
                                      "0.1000000000000000055511151231257827",
                                      "1E+5",
                                      "-3.4028235e38"};
    // The fixed seed makes a failure repeat on the next run.
    std::mt19937_64 rng(11);
    char buf[64];
    for (int i = 0; i < 20000; ++i) {
        double d;
        // Random bits, not a random number in a range, so that all magnitudes come up, subnormals
        // included. Infinities and NaN are skipped because JSON has no literal for them.
        const uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        // Takes 1 to 17 significant digits; 17 are enough to identify any double.
        std::snprintf(buf, sizeof buf, "%.*g", 1 + static_cast<int>(rng() % 17), d);
        texts.push_back(buf);
        const float f = std::uniform_real_distribution<float>(-1, 1)(rng);
        std::snprintf(buf, sizeof buf, i % 2 ? "%.9g" : "%.8f", f);
        texts.push_back(buf);
        // The shift by 0 to 63 bits varies the length of the integer from one digit to twenty, and
        // the exponent runs from -30 to 30, across the ±22 limit on both sides.
        std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(rng() >> (rng() % 64)),
                      static_cast<int>(rng() % 61) - 30);
        texts.push_back(buf);
    }
    for (const std::string& text : texts) {
        // A text such as "5" would be read as an integer and miss the float path, so ".0" is added
        // where neither a point nor an exponent is present.
        const std::string literal = text.find_first_of(".eE") == std::string::npos ? text + ".0" : text;
        double want = 0;
        ASSERT_EQ(std::from_chars(literal.data(), literal.data() + literal.size(), want).ec, std::errc()) << literal;
        auto v = parse(literal);
        ASSERT_TRUE(v.ok()) << literal;
        ASSERT_EQ(v->kind(), Value::Kind::F64) << literal;
        // Compares bit patterns because == takes 0.0 and -0.0 as equal and would hide a lost sign.
        uint64_t got_bits, want_bits;
        const double got = v->as_f64();
        std::memcpy(&got_bits, &got, sizeof got);
        std::memcpy(&want_bits, &want, sizeof want);
        ASSERT_EQ(got_bits, want_bits) << literal;
    }
}

TEST(JsonParse, ObjectsKeepLastOfRepeatedKeysInByteOrder) {
    // The key b comes twice, with 1 and then 4. The escaped key is decoded before it is placed, so
    // it sorts by its UTF-8 bytes C3 A9 and lands after the ASCII keys, not by the backslash it is
    // written with.
    auto v = parse(R"({"b":1,"\u00e9":2,"a":3,"b":4,"Z":5})");
    ASSERT_TRUE(v.ok());
    std::string order;
    for (const auto& [k, e] : v->as_object()) order += k + ",";
    EXPECT_EQ(order, "Z,a,b,\xC3\xA9,");  // bytes >= 0x80 after ASCII
    EXPECT_EQ(v->find("b")->as_u64(), 4u);
    // An absent key gives a null pointer, so callers must test the result before they use it.
    EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(JsonParse, StringsAreUnescaped) {
    struct Case {
        const char* text;
        // A std::string and not a C string, because one expected text is a single NUL, which a C
        // string would cut to nothing.
        std::string want;
    };
    // The surrogate pair shows the joining: D83D gives 3D, shifted left by 10 bits F400, DE00
    // gives 200, and with 10000 added the code point is 1F600, in UTF-8 F0 9F 98 80. Raw UTF-8 in
    // the text passes through as it is.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(v->as_string(), c.want) << c.text;
    }
}

TEST(JsonParse, SyntaxErrorsCarryTextAndPosition) {
    struct Case {
        std::string text;
        const char* want;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"]", "expected value at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12x4")", "invalid escape at line 1 column 6"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"ok \xC3\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
        {"\n\n  x", "expected value at line 3 column 3"},
        // columns count bytes: "é" is two
        {"[\"\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
        {"\xC3\xA9", "expected value at line 1 column 1"},
        {"[1,\n 2,\n 3 4]", "expected `,` or `]` at line 3 column 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

TEST(JsonParse, NestingLimitIs127) {
    // The limit is tested from both sides: 127 open brackets parse, and the 128th is refused as
    // soon as it is read, at column 128.
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).ok());
    EXPECT_EQ(error_of(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += R"({"a":)";
    EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')).ok());
    // Objects count towards the same limit. One opening {"a": takes 5 bytes, so 127 of them fill
    // 635 columns and the brace of the inner {} is the 128th level, at column 636.
    EXPECT_EQ(error_of(objects + "{}" + std::string(127, '}')), "recursion limit exceeded at line 1 column 636");
    // Siblings do not add up: only open brackets count.
    std::string wide = "[";
    // This opens 2000 more brackets, but never more than three at once. It would fail if the depth
    // were not lowered again when a bracket closes.
    for (int i = 0; i < 1000; ++i) wide += "[[]],";
    // The final 1 gives the last comma an element to follow it; without it the text would fail as
    // a trailing comma.
    wide += "1]";
    EXPECT_TRUE(parse(wide).ok());
    // Far deeper input fails cleanly at the limit.
    EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}
