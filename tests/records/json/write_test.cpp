#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "records/json/parse.h"
#include "records/json/scalar_text.h"
#include "records/json/writer.h"

using namespace ormalux::json;

TEST(JsonNumberText, F64) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {0.1, "0.1"},
        {0.00123, "0.00123"},
        {1.5e-7, "1.5e-7"},
        {2.5e300, "2.5e+300"},
        {-2.5e-300, "-2.5e-300"},
        {123.456, "123.456"},
        {-7.25, "-7.25"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.7, "1234567890123456.8"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(f64_text(c.v), c.want) << c.want;
}

TEST(JsonNumberText, F32ShortenedAtItsWidth) {
    struct Case {
        float v;
        const char* want;
    };
    const Case cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {0.7f, "0.7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {16777216.0f, "16777216.0"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(f32_text(c.v), c.want) << c.want;
}

TEST(JsonNumberText, Integers) {
    std::string s;
    append_u64(s, 0);
    s += ' ';
    append_u64(s, UINT64_MAX);
    s += ' ';
    append_i64(s, INT64_MIN);
    s += ' ';
    append_u128(s, ~static_cast<unsigned __int128>(0));
    EXPECT_EQ(s, "0 18446744073709551615 -9223372036854775808 340282366920938463463374607431768211455");
}

TEST(JsonStringText, EscapesOnlyQuoteBackslashAndControls) {
    EXPECT_EQ(string_text("a\tb\x01"
                          "c"),
              R"("a\tb\u0001c")");
    EXPECT_EQ(string_text("caf\xC3\xA9/x"), "\"caf\xC3\xA9/x\"");
    EXPECT_EQ(string_text("\"\\\b\f\n\r\x1f\x7f"), R"("\"\\\b\f\n\r\u001f)"
                                                   "\x7f\"");
    EXPECT_EQ(string_text(std::string(1, '\0')), R"("\u0000")");
    EXPECT_EQ(string_text(""), R"("")");
}

// Plain text is scanned a word of eight bytes at a time: each byte that is
// escaped, or sits next to one, at every place within and across two words,
// among plain bytes that lie close to the escaped ones (0x20, 0x21, 0x7f,
// 0x80, 0xff, '#', '[', ']').
TEST(JsonStringText, EveryByteIsEscapedWhereverItLiesInAWord) {
    struct Byte {
        char c;
        const char* written;
    };
    const Byte cases[] = {{'\0', R"(\u0000)"}, {'\x1f', R"(\u001f)"},
                          {'\n', R"(\n)"},     {'"', R"(\")"},
                          {'\\', R"(\\)"},     {' ', " "},
                          {'!', "!"},          {'#', "#"},
                          {'[', "["},          {']', "]"},
                          {'\x7f', "\x7f"},    {'\x80', "\x80"},
                          {'\xff', "\xff"}};
    const std::string plain = "0123456789abcdefgh";
    for (const Byte& b : cases) {
        for (size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = b.c;
            const std::string expected = "\"" + plain.substr(0, at) + b.written + plain.substr(at + 1) + "\"";
            EXPECT_EQ(string_text(text), expected) << "byte " << int(static_cast<unsigned char>(b.c)) << " at " << at;
            std::string out = "x";
            append_quoted(out, text);
            EXPECT_EQ(out, "x" + expected);
        }
    }
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
    auto v = parse(R"({"b":[1,{"x":null,"y":[]},"s"],"a":{},"c":-2.5,"d":true})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(write_compact(*v), R"({"a":{},"b":[1,{"x":null,"y":[]},"s"],"c":-2.5,"d":true})");
    EXPECT_EQ(write_indented(*v),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": null,\n"
              "      \"y\": []\n"
              "    },\n"
              "    \"s\"\n"
              "  ],\n"
              "  \"c\": -2.5,\n"
              "  \"d\": true\n"
              "}");
    EXPECT_EQ(write_indented(Value(Array{})), "[]");
    EXPECT_EQ(write_indented(Value(Object{})), "{}");
    EXPECT_EQ(write_indented(Value(7)), "7");
}

// A value read from text can be written again with its objects' keys in the
// text's order; byte order stays the default, and equality ignores the order.
TEST(JsonWriter, TheGivenKeyOrderIsTheTextsWithKeysSetInCodeAfterIt) {
    struct Case {
        const char* text;
        const char* given;
        const char* bytes;
    };
    const Case cases[] = {
        {R"({"role":"user","content":"hi","name":"n"})", R"({"role":"user","content":"hi","name":"n"})",
         R"({"content":"hi","name":"n","role":"user"})"},
        {R"([{"type":"text","text":"t","cache_control":{"ttl":"5m","type":"ephemeral"}}])",
         R"([{"type":"text","text":"t","cache_control":{"ttl":"5m","type":"ephemeral"}}])",
         R"([{"cache_control":{"ttl":"5m","type":"ephemeral"},"text":"t","type":"text"}])"},
        // A repeated key keeps its first place and its last value.
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})", R"({"a":2,"b":3})"},
        {"{\"\\u00e9\":0,\"z\":{\"y\":[{\"x\":1,\"w\":2}]}}", "{\"\xC3\xA9\":0,\"z\":{\"y\":[{\"x\":1,\"w\":2}]}}",
         "{\"z\":{\"y\":[{\"w\":2,\"x\":1}]},\"\xC3\xA9\":0}"},
        {"{}", "{}", "{}"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(write_compact(*v, KeyOrder::Given), c.given) << c.text;
        EXPECT_EQ(write_compact(*v), c.bytes) << c.text;
        EXPECT_EQ(*v, parse(c.bytes).value()) << c.text;
    }

    auto v = parse(R"({"m":1,"c":2})").value();
    v.as_object()["b"] = Value(3);
    v.as_object()["a"] = Value(4);
    v.as_object()["m"] = Value(5);
    EXPECT_EQ(write_compact(v, KeyOrder::Given), R"({"m":5,"c":2,"a":4,"b":3})");
    EXPECT_EQ(write_compact(v), R"({"a":4,"b":3,"c":2,"m":5})");
}

// The bytes of whole documents where a writer goes wrong: escapes in keys
// and values, control bytes, non-ASCII and surrogate pairs (written as UTF-8),
// the ends of the integer ranges, doubles, empty containers inside others,
// and key order by unsigned bytes with prefixes, a NUL and a repeated key.
TEST(JsonWriter, HardCasesAreWrittenByteForByte) {
    struct Case {
        const char* text;
        std::string compact;
    };
    const Case cases[] = {
        {R"({"a\"b\\":"\/\b\f\n\r\t\u0001\u001f\u007f x"})", R"({"a\"b\\":"/\b\f\n\r\t\u0001\u001f)"
                                                             "\x7f x\"}"},
        {R"(["\u0000","\u00e9\u65e5","\ud83d\ude00","\u2028"])",
         "[\"\\u0000\",\"\xC3\xA9\xE6\x97\xA5\",\"\xF0\x9F\x98\x80\",\"\xE2\x80\xA8\"]"},
        {"{\"\xC3\xA9\":1,\"z\":2,\"\xF0\x9F\x98\x80\":3,\"\\u007f\":4}",
         "{\"z\":2,\"\x7f\":4,\"\xC3\xA9\":1,\"\xF0\x9F\x98\x80\":3}"},
        {R"([18446744073709551615,-9223372036854775808,0,-0,-1,9223372036854775807])",
         R"([18446744073709551615,-9223372036854775808,0,0,-1,9223372036854775807])"},
        {R"([1.0,-2.5,1e16,1E-7,0.1,100,1.5e300,-0.0,123456789012345.6,2.5E-5,1e15])",
         R"([1.0,-2.5,1e+16,1e-7,0.1,100,1.5e+300,-0.0,123456789012345.6,0.000025,1000000000000000.0])"},
        {R"({"f":[[[]]],"d":{"e":[]},"c":[{}],"b":[],"a":{}})", R"({"a":{},"b":[],"c":[{}],"d":{"e":[]},"f":[[[]]]})"},
        {R"({"b":1,"a":2,"B":3,"aa":4,"a\u0000":5,"":6,"~":7,"\u0080":8,"a ":9})",
         "{\"\":6,\"B\":3,\"a\":2,\"a\\u0000\":5,\"a \":9,\"aa\":4,\"b\":1,\"~\":7,\"\xC2\x80\":8}"},
        {R"({"k":{"x":1,"z":[1]},"j":null,"k":{"y":true}})", R"({"j":null,"k":{"y":true}})"},
        {R"([{"b":{"d":1,"c":2},"a":[{"f":3,"e":4}]},{}])", R"([{"a":[{"e":4,"f":3}],"b":{"c":2,"d":1}},{}])"},
        {R"("")", R"("")"},
        {R"({})", R"({})"},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(write_compact(*v), c.compact) << c.text;
        // The indented layout differs only in white space outside the texts.
        EXPECT_EQ(write_compact(parse(write_indented(*v)).value()), c.compact) << c.text;
    }
}

// Property: documents without floats (whose forms nlohmann writes otherwise)
// are written byte for byte as nlohmann writes the same text read, keys sorted
// as its std::map sorts them. The documents are random objects and arrays, a
// key drawn often twice in one object, of keys and texts that sort and escape
// awkwardly, large enough to hold objects of over thirty keys.
TEST(JsonWriter, RandomDocumentsAreWrittenAsNlohmannWritesThem) {
    const std::vector<std::string> words = {
        "",
        "a",
        "aa",
        "a\\u0000",
        "b",
        "B",
        "~",
        "\\u007f",
        "\\u00e9",
        "\\ud83d\\ude00",
        "\\\"q",
        "\\\\",
        "\\n",
        "\\u001f",
        "x/y",
        "\xE6\x97\xA5",
        "\xC3\xA9t\xC3\xA9",
        "0123456789abcdef0123456789abcdef01",
    };
    std::mt19937_64 rng(81);
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // A random document's text, at most `depth` levels of containers deep.
    const auto text_of = [&](auto& self, int depth) -> std::string {
        switch (depth > 0 ? pick(8) : 2 + pick(4)) {
            case 0:
            case 1: {
                const size_t n = pick(5) == 0 ? 30 + pick(15) : pick(6);
                std::string t = "{";
                for (size_t i = 0; i < n; ++i) {
                    if (i) t += ',';
                    const std::string& w = words[pick(words.size())];
                    t += '"' + w + (n > 10 ? std::to_string(pick(n)) : "") + "\":" + self(self, depth - 1);
                }
                return t + '}';
            }
            case 2:
                return std::to_string(rng());
            case 3:
                return std::to_string(-static_cast<int64_t>(rng() >> (1 + pick(63))) - 1);
            case 4:
                return '"' + words[pick(words.size())] + words[pick(words.size())] + '"';
            case 5:
                return pick(3) == 0 ? "null" : pick(2) ? "true" : "false";
            default: {
                const size_t n = pick(5);
                std::string t = "[";
                for (size_t i = 0; i < n; ++i) t += (i ? "," : "") + self(self, depth - 1);
                return t + ']';
            }
        }
    };
    for (int i = 0; i < 2000; ++i) {
        const std::string text = text_of(text_of, 4);
        auto v = parse(text);
        ASSERT_TRUE(v.ok()) << text;
        ASSERT_EQ(write_compact(*v), nlohmann::json::parse(text).dump()) << text;
    }
}

// Property: writing a value and reading the text back gives the same value,
// and the text of a finite float reads back to the same bits.
TEST(JsonRoundTrip, FloatsReadBackToTheSameBits) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        std::string text = f64_text(d);
        auto back = parse(text);
        ASSERT_TRUE(back.ok()) << text;
        ASSERT_EQ(back->kind(), Value::Kind::F64) << text;
        double r = back->as_f64();
        ASSERT_EQ(std::memcmp(&r, &d, sizeof d), 0) << text;
    }
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f)) continue;
        std::string text = f32_text(f);
        auto back = parse(text);
        ASSERT_TRUE(back.ok()) << text;
        float r = static_cast<float>(back->as_f64());
        ASSERT_EQ(std::memcmp(&r, &f, sizeof f), 0) << text;
    }
}
