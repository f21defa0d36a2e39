// Pivot search: an expression searched from the literal every match holds
// must find exactly the matches of the table's own expression searched over
// the whole text.
#include <gtest/gtest.h>

#include <random>

#include "match_list.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/pivot_search.h"

namespace ormalux::services::privacy_filter {
namespace {

std::vector<Found> pivot_search(const PivotSearch& pivot, std::string_view text) {
    std::vector<Found> out;
    auto r = pivot.for_each_match(text, [&](const std::vector<GroupSpan>& g) { out.push_back(found(g)); });
    EXPECT_TRUE(r.ok()) << r.error();
    return out;
}

// Pieces that make e-mail addresses and internal host names likely, with the
// characters whose word-character status decides a boundary: letters and
// digits, the local part's punctuation, an accented letter, a combining mark,
// an Arabic-Indic digit, a connector (U+203F), a no-break space.
const std::vector<std::string> kPieces = {"a",
                                          "b",
                                          "Z",
                                          "db",
                                          "x1",
                                          "9",
                                          "_",
                                          ".",
                                          "..",
                                          "-",
                                          "%",
                                          "+",
                                          "@",
                                          "@@",
                                          " ",
                                          "\n",
                                          ",",
                                          ":",
                                          "/",
                                          "(",
                                          "#",
                                          "\xC3\xA9",
                                          "\xCC\x81",
                                          "\xD9\xA3",
                                          "\xE2\x80\xBF",
                                          "\xC2\xA0",
                                          "com",
                                          "co",
                                          "org",
                                          "de",
                                          "c",
                                          "example",
                                          ".com",
                                          ".internal",
                                          ".local",
                                          ".localhost",
                                          ".corp",
                                          ".lan",
                                          ".home",
                                          ".prod",
                                          ".staging",
                                          ".dev",
                                          ".Dev",
                                          ".devx",
                                          "-api",
                                          "a-",
                                          "sub.",
                                          "alice.smith",
                                          "x@y",
                                          "u@h.io",
                                          "@b.c",
                                          "a.b+c@example.com",
                                          "INTERNAL"};

TEST(PrivacyPivotSearch, FindsTheSameMatchesAsTheTablesExpression) {
    std::mt19937 rng(31);
    int pivoted = 0;
    for (const BuiltinPattern& p : builtin_pattern_table()) {
        if (!p.pivot) continue;
        ++pivoted;
        auto original = Regex::compile(p.source);
        ASSERT_TRUE(original.ok()) << p.id;
        int with_matches = 0;
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            for (int k = 1 + static_cast<int>(rng() % 16); k > 0; --k) text += kPieces[rng() % kPieces.size()];
            std::vector<Found> whole = whole_search(*original, text);
            with_matches += !whole.empty();
            ASSERT_EQ(pivot_search(*p.pivot, text), whole) << p.id << " on: " << text;
        }
        EXPECT_GT(with_matches, 2000) << p.id;
    }
    EXPECT_EQ(pivoted, 2);
}

TEST(PrivacyPivotSearch, TargetedTexts) {
    const std::string texts[] = {
        "a.a.a.a.a.a b@c.de",
        "....@x.com",
        " .foo@x.com",
        "x@y",
        "-a@b.co",
        "\xC3\xA9.a@b.co",
        "\xC3\xA9"
        "a@b.co",
        "a@b.com-x@y.org",
        "a@b@c.de",
        "a@b.c-d@e.fg",
        "@",
        "@@a.bc",
        "db-1.internal, -api.local",
        "a-.internal",
        "Foo.internal",
        "x.localhost",
        "a.b.internal",
        ".internal",
        "a--b.dev.dev",
        "a.internal.local",
        std::string(2000, '.') + "@x.com",
        std::string(2000, 'a') + ".internal",
        "a-" + std::string(1000, '-') + ".dev",
    };
    for (const BuiltinPattern& p : builtin_pattern_table()) {
        if (!p.pivot) continue;
        auto original = Regex::compile(p.source);
        ASSERT_TRUE(original.ok());
        for (const std::string& text : texts) {
            EXPECT_EQ(pivot_search(*p.pivot, text), whole_search(*original, text)) << p.id << " on: " << text;
        }
    }
}

TEST(PrivacyPivotSearch, RulesThatCannotHoldAreRefused) {
    struct Row {
        const char* literals;
        const char* run_class;
    };
    const Row rows[] = {
        {"@|.x", "[a-z]"},  // literals that begin differently
        {"a@", "[a-z]"},    // a literal that begins with a run byte
        {"", "[a-z]"},
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(PivotSearch::compile(r.literals, r.run_class, "\\b", "[a-z]+@").ok()) << r.literals;
    }
    EXPECT_TRUE(PivotSearch::compile("@", "[a-z]", "\\b", "[a-z]+@").ok());
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
