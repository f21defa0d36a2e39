// Label starts: an expression that begins with literal labels is tried only
// where one of them stands, which must find exactly the matches of a search
// over the whole text.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "match_list.h"
#include "services/privacy_filter/label_starts.h"
#include "services/privacy_filter/patterns.h"

namespace ormalux::services::privacy_filter {
namespace {

using L = std::vector<std::string>;

TEST(PrivacyLabelStarts, LeadingLiteralsOfAnExpression) {
    struct Row {
        const char* source;
        L literals;
    };
    const Row rows[] = {
        {"(?i)(?:Mobile|Contact phone|Tel(?:ephone)?)\\s*(?P<value>\\d+)", {"mobile", "contact phone", "tel"}},
        {"(?i)passport\\s*\\d", {"passport"}},
        {"(?i)(?:api[_-]?key|apikey)", {"api", "apikey"}},
        {"(?i)(?:org\\.?\\s*nr|mva)", {"org", "mva"}},
        {"(?i)(?:\xD8\xB1\xD9\x82\xD9\x85\\s*x|TIN)", {"\xD8\xB1\xD9\x82\xD9\x85", "tin"}},
        {"(?i)(?:abcd?|xyz{2})", {"abcd", "abc", "xy"}},
        {"(?i)(?:a-?b?c|xy)", {"a-bc", "a-c", "abc", "ac", "xy"}},
        {"(?i)(?:f\xC3\xB8"
         "dsel|abc)",
         {}},  // ø has a case partner: literal "f" is too short
        {"(?i)(?:E-?Invoicing|TIN)", {"e-invoicing", "einvoicing", "tin"}},
        {"(?i)(?:ab?|TIN)", {}},              // an alternative with a one-byte literal
        {"(?i)(?:Mobile|Phone)?\\d{8}", {}},  // the labels may be absent
        {"(?i)(?:Mobile|Phone)|\\d{8}", {}},  // a match may begin without a label
        {"\\bsk-ant-", {}},
        {"(?m)^(?P<name>[A-Z_]+)=", {}},
        {"(?:[A-Z]:[\\\\/]x|/(?:home|opt)/)", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(leading_literals(r.source), r.literals) << r.source;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The index compares ASCII letters caselessly and every other byte exactly;
// that is only sound if, among all code points, a literal's character matches
// caselessly just its ASCII case partner, or KELVIN SIGN / LONG S for k / s
// (texts holding those are searched in full).
TEST(PrivacyLabelStarts, LiteralCharactersFoldOnlyAsTheIndexAssumes) {
    std::string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        all += utf8(c);
    }
    std::set<std::string> literal_chars;
    for (const auto& p : builtin_pattern_table()) {
        for (const std::string& l : p.leading_literals) {
            for (size_t i = 0; i < l.size();) {
                size_t n = 1;
                while (i + n < l.size() && (static_cast<unsigned char>(l[i + n]) & 0xC0) == 0x80) ++n;
                literal_chars.insert(l.substr(i, n));
                i += n;
            }
        }
    }
    ASSERT_GT(literal_chars.size(), 30u);
    std::vector<GroupSpan> g;
    for (const std::string& ch : literal_chars) {
        std::string source = "(?i)";
        source += std::isalnum(static_cast<unsigned char>(ch[0])) || static_cast<unsigned char>(ch[0]) >= 0x80
                      ? ch
                      : "\\" + ch;
        auto re = Regex::compile(source);
        ASSERT_TRUE(re.ok()) << source;
        std::set<std::string> matched;
        for (size_t from = 0;;) {
            auto r = re->find(all, from, g);
            ASSERT_TRUE(r.ok());
            if (!*r) break;
            matched.insert(all.substr(g[0].start, g[0].end - g[0].start));
            from = g[0].end;
        }
        std::set<std::string> expected = {ch};
        if (std::isalpha(static_cast<unsigned char>(ch[0]))) {
            expected.insert(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(ch[0])))));
            if (ch == "k") expected.insert("\xE2\x84\xAA");
            if (ch == "s") expected.insert("\xC5\xBF");
        }
        EXPECT_EQ(matched, expected) << ch;
    }
}

std::vector<Found> search_at(const Regex& anchored, std::string_view text, const std::vector<size_t>& starts) {
    std::vector<Found> out;
    std::vector<GroupSpan> g;
    size_t from = 0;
    for (size_t s : starts) {
        if (s < from) continue;
        auto r = anchored.find(text, s, g);
        EXPECT_TRUE(r.ok()) << r.error();
        if (!r.ok() || !*r) continue;
        out.push_back(found(g));
        from = g[0].end;
    }
    return out;
}

// Words of the expression in their own, upper and lower case, and the
// characters around labels and values.
std::vector<std::string> tokens_for(const BuiltinPattern& p) {
    std::vector<std::string> tokens = {" ",
                                       "  ",
                                       "\t",
                                       "\n",
                                       ":",
                                       "\xEF\xBC\x9A",
                                       "=",
                                       "|",
                                       "\"",
                                       ",",
                                       "-",
                                       ".",
                                       "#",
                                       "(",
                                       ")",
                                       "is ",
                                       "\xD9\x87\xD9\x88 ",
                                       "0",
                                       "1",
                                       "5",
                                       "7",
                                       "8",
                                       "9",
                                       "05",
                                       "784",
                                       "19",
                                       "20",
                                       "06",
                                       "S",
                                       "T",
                                       "A",
                                       "x",
                                       "\xC3\xA9",
                                       "\xD9\xA3",
                                       "1234",
                                       "5678",
                                       "123",
                                       "4567",
                                       "1990",
                                       "12345",
                                       "1234567",
                                       "08",
                                       "9123"};
    auto add = [&](const std::string& w) {
        tokens.push_back(w);
        std::string up = w, low = w;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tokens.push_back(up);
        tokens.push_back(low);
    };
    std::string word;
    for (char c : p.source) {
        if (std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            word += c;
        } else {
            if (word.size() >= 2) add(word);
            word.clear();
        }
    }
    for (const std::string& l : p.leading_literals) add(l);
    return tokens;
}

TEST(PrivacyLabelStarts, TriedAtLabelsFindsTheSameMatchesAsTheWholeSearch) {
    std::mt19937 rng(23);
    int label_led = 0;
    int compared = 0;  // texts with at least one match
    const std::vector<std::string> digits = {"1", "23", "456", "7890", "12345", "-", " ", "784", "05", "0", "8"};
    for (size_t index = 0; index < builtin_pattern_table().size(); ++index) {
        const BuiltinPattern& p = builtin_pattern_table()[index];
        if (!p.anchored) continue;
        ++label_led;
        std::vector<std::string> tokens = tokens_for(p);
        for (int i = 0; i < 20000; ++i) {
            // Every other text is shaped like a labelled value: words, a
            // label, separators, digits, words.
            auto some = [&](const std::vector<std::string>& from, int most) {
                std::string out;
                for (int k = static_cast<int>(rng() % (most + 1)); k > 0; --k) out += from[rng() % from.size()];
                return out;
            };
            std::string text = i % 2 ? some(tokens, 16)
                                     : some(tokens, 3) + p.leading_literals[rng() % p.leading_literals.size()] +
                                           some(tokens, 3) + some(digits, 5) + some(tokens, 2);
            if (rng() % 3 == 0)
                for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            auto starts = builtin_label_starts(text);
            ASSERT_TRUE(starts.has_value());
            std::vector<Found> whole = whole_search(p.regex, text);
            compared += !whole.empty();
            ASSERT_EQ(search_at(*p.anchored, text, (*starts)[index]), whole) << p.id << " on: " << text;
        }
    }
    EXPECT_GE(label_led, 15);
    EXPECT_GT(compared, 1000);
}

TEST(PrivacyLabelStarts, TargetedTexts) {
    const std::string texts[] = {
        "Emirates ID: 784-1990-1234567-1 and UAE ID 784199012345671",
        "MOBILE 050 123 4567, mobile: 0501234567, WhatsApp is 055-123-4567",
        "TIN 1234567890 (meeting notes), TRN: 100123456789012, Tax ID No. 123456789012345",
        "NRIC S1234567D, uen 201912345K, HRN ABCDEFGHIJKLM, Phone 91234567",
        "Thai ID number 1-2345-67890-12-3, pid 1234567890123, line 081-234-5678",
        "kontonummer 1234.56.78901, telefon 912 34 567, org.nr. 923 456 789, mva-nr 923456789",
        "\xD8\xB1\xD9\x82\xD9\x85 \xD8\xA7\xD9\x84\xD9\x87\xD9\x88\xD9\x8A\xD8\xA9 784-1990-1234567-1",
        "passport number: X1234567 and api_key = 'abcdefghijklmnop1234' and account id: 123456789012",
        "label at the very end: Mobile",
        "Mo",
    };
    for (const std::string& text : texts) {
        auto starts = builtin_label_starts(text);
        ASSERT_TRUE(starts.has_value());
        for (size_t index = 0; index < builtin_pattern_table().size(); ++index) {
            const BuiltinPattern& p = builtin_pattern_table()[index];
            if (!p.anchored) {
                EXPECT_TRUE((*starts)[index].empty()) << p.id;
                continue;
            }
            EXPECT_EQ(search_at(*p.anchored, text, (*starts)[index]), whole_search(p.regex, text))
                << p.id << " on: " << text;
        }
    }
}

TEST(PrivacyLabelStarts, TextsWithCharactersThatFoldToAsciiAreSearchedWhole) {
    EXPECT_FALSE(builtin_label_starts("\xE2\x84\xAA"
                                      "ontonummer 1234.56.78901")
                     .has_value());
    EXPECT_FALSE(builtin_label_starts("pa\xC5\xBF"
                                      "sport X1234567")
                     .has_value());
    EXPECT_TRUE(builtin_label_starts("kontonummer 1234.56.78901").has_value());
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
