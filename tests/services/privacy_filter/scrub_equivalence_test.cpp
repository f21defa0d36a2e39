// The scrub's fast paths (label starts, pivot literals, required bytes,
// skipped probes, sorting through indices) must select exactly what plain
// whole-text searches with the table's own expressions select.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "services/privacy_filter/cards.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/scrub.h"

namespace ormalux::services::privacy_filter {
namespace {

struct Kept {
    std::string id;
    size_t start;
    std::string value;
    bool operator==(const Kept&) const = default;
};

// Every pattern of every layer searched over the whole text with the
// table's expression; matches sorted stably by (start, order, end) and kept
// when they overlap nothing kept before, else widening the one they overlap
// to cover both; last first. `card_rejected` tells of a card match that the
// checksum refused, or whose run of digit groups holds other cards: the
// scrub then looks for the cards in the run by their groups and issuers (its
// own table of cases covers that), which no plain search does.
std::vector<Kept> reference_selection(std::string_view text, bool& card_rejected) {
    static const std::vector<Regex> originals = [] {
        std::vector<Regex> out;
        for (const BuiltinPattern& p : builtin_pattern_table()) out.push_back(Regex::compile(p.source).value());
        return out;
    }();
    struct M {
        size_t start, end;
        int order;
        std::string_view id;
    };
    std::vector<M> all;
    std::vector<GroupSpan> g;
    const auto& table = builtin_pattern_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const BuiltinPattern& p = table[i];
        for (size_t from = 0; from <= text.size();) {
            auto r = originals[i].find(text, from, g);
            EXPECT_TRUE(r.ok()) << r.error();
            if (!r.ok() || !*r) break;
            GroupSpan v = g[0];
            if (p.value_group && g[*p.value_group].matched) v = g[*p.value_group];
            const bool accepted = !p.validator || p.validator(text.substr(v.start, v.end - v.start));
            const DigitSpan match{v.start, v.end};
            if (p.id == "CREDIT_CARD" &&
                (!accepted || cards_in_run(text, digit_run_around(text, match), match, p.validator, {}) !=
                                  std::vector<DigitSpan>{match})) {
                card_rejected = true;
            } else if (accepted) {
                all.push_back({v.start, v.end, static_cast<int>(i) + 1, p.id});
            }
            from = g[0].end;
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const M& a, const M& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.order != b.order) return a.order < b.order;
        return a.end < b.end;
    });
    std::vector<M> kept;
    for (const M& m : all) {
        if (!kept.empty() && m.start < kept.back().end && kept.back().start < m.end) {
            kept.back().end = std::max(kept.back().end, m.end);
            continue;
        }
        kept.push_back(m);
    }
    std::vector<Kept> out;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        out.push_back({std::string(it->id), it->start, std::string(text.substr(it->start, it->end - it->start))});
    }
    return out;
}

std::vector<Kept> scrub_selection(std::string_view text) {
    const std::vector<std::string> layers = {"global", "country:AE", "country:SG", "country:TH", "country:NO"};
    auto out = detect_values(text, layers);
    EXPECT_TRUE(out.ok()) << out.error();
    std::vector<Kept> kept;
    if (!out.ok()) return kept;
    for (const DetectedValue& v : *out)
        kept.push_back({v.id, v.start, std::string(text.substr(v.start, v.end - v.start))});
    return kept;
}

const std::vector<std::string> kSnippets = {
    "alice.smith@example.com",
    "x@y",
    "a.b+c@sub.example.org",
    "db-1.internal",
    "api.local",
    "Foo.internal",
    "10.0.0.12",
    "8.8.8.8",
    "999.999.999.999",
    "123-45-6789",
    "4111 1111 1111 1111",
    "+1 415 555 0100",
    "/home/dev/project/src",
    "C:\\Users\\bob\\repo",
    "00:1A:2b:3C:4d:5E",
    "GB82WEST12345698765432",
    "Passport no: X1234567",
    "api_key = 'abcdefghijklmnop'",
    "account id: 123456789012",
    "\nX=1\n",
    "https://user:pa55@host.example/x",
    "sk-ant-api03-abcdefghijklmnopqrstu",
    "ghp_abcdefghijklmnopqrstuvwxyz0123456789",
    "AKIAIOSFODNN7EXAMPLE",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig",
    "Emirates ID: 784-1990-1234567-1",
    "Mobile: 050 123 4567",
    "Office phone: 04 123 4567",
    "TRN: 100-2345-6789-0123",
    "TIN: 1002345678",
    "E-Invoicing TIN 1002345678",
    "EInvoicing TIN: 1002345678",
    "NRIC: S1234567D",
    "UEN: 201912345K",
    "Phone: 9123 4567",
    "HRN: A1B2C3D4E5F6G",
    "Tax ID No. 110170023071600",
    "Tax ID: 1-1017-00230-71-6",
    "เลขประจำตัวประชาชน 1101700230716",
    "mobile: 081-234-5678",
    "f\xC3\xB8"
    "dselsnummer: 010190 12345",
    "d-nummer 410190 12345",
    "D number 410190 12345",
    "org.nr. 923 609 016",
    "telefon: 22 33 44 55",
    "kontonummer 1234.56.78903",
    " ",
    "  ",
    "\n",
    ", ",
    ": ",
    "-",
    ".",
    "@",
    "1 1 1 1 ",
    "a.a.a.",
    "a-a-a-",
    "7777777777777",
    "\xC3\xA9",
    "\xD9\xA3",
    "Contact ",
    "line ",
    "the ",
};

TEST(PrivacyScrubEquivalence, SelectsWhatWholeTextSearchesWithTheTablesExpressionsSelect) {
    std::mt19937 rng(5);
    int with_matches = 0;
    for (int i = 0; i < 27000; ++i) {
        std::string text;
        for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k) text += kSnippets[rng() % kSnippets.size()];
        bool card_rejected = false;
        std::vector<Kept> expected = reference_selection(text, card_rejected);
        if (card_rejected) continue;
        with_matches += !expected.empty();
        ASSERT_EQ(scrub_selection(text), expected) << "on: " << text;
    }
    EXPECT_GT(with_matches, 15000);
}

// A search past its match limit fails the scrub instead of letting the text
// through unscrubbed; the byte the expression requires ("b") is in the text,
// so the search is not cut short before it runs away.
TEST(PrivacyScrubEquivalence, ASearchPastItsMatchLimitFailsTheScrub) {
    auto runaway = Regex::compile("(a+)+b");
    ASSERT_TRUE(runaway.ok());
    std::string text = "mail a@b.org " + std::string(64, 'a') + "c b";
    auto out = scrub_text(text, {}, {CustomPattern{"RUNAWAY", *runaway}});
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().find("RUNAWAY"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
