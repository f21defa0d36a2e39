/*
 * Finds card numbers among neighbouring groups of digits. A match is first widened to the run of
 * groups around it; the run is then cut into groups, and stretches of whole groups with 13 to 19
 * digits are tested for issuer, overlap with spans already taken, and the caller's validator.
 * Spans are byte offsets into the text, end exclusive.
 */
#include "services/privacy_filter/cards.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "services/privacy_filter/value_matcher.h"

namespace ormalux::services::privacy_filter {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool separator(char c) { return c == ' ' || c == '-'; }
bool glued(std::string_view text, size_t at) {
    return at < text.size() && (word_character_at(text, at) || text[at] == '_');
}
bool glued_before(std::string_view text, size_t at) { return at > 0 && glued(text, char_start_before(text, at)); }

// Issuer prefixes (a range of the first digits) and the lengths their cards
// have (bit n for n digits).
struct Issuer {
    // Both ends are inclusive and must have the same number of digits, since the card's head is
    // cut to the length of low before both compares.
    std::string_view low, high;
    uint32_t lengths;
};
constexpr uint32_t len(int n) { return 1u << n; }
constexpr uint32_t lengths(int from, int to) { return from > to ? 0 : len(from) | lengths(from + 1, to); }

// Rows may overlap and their order does not matter, as one matching row is enough: 17 digits from
// 6011 fail the 60 row but pass the 6011 row.
constexpr Issuer kIssuers[] = {
    {"4", "4", len(13) | len(16) | len(19)},  // Visa
    {"51", "55", len(16)},                    // Mastercard
    {"2221", "2720", len(16)},                // Mastercard
    {"34", "34", len(15)},                    // American Express
    {"37", "37", len(15)},                    // American Express
    {"300", "305", lengths(14, 19)},          // Diners Club
    {"36", "36", lengths(14, 19)},            // Diners Club
    {"38", "39", lengths(16, 19)},            // Diners Club
    {"6011", "6011", lengths(16, 19)},        // Discover
    {"644", "649", lengths(16, 19)},          // Discover
    {"65", "65", lengths(16, 19)},            // Discover, RuPay
    {"62", "62", lengths(16, 19)},            // UnionPay
    {"3528", "3589", lengths(16, 19)},        // JCB
    {"2200", "2204", lengths(16, 19)},        // Mir
    {"60", "60", len(16)},                    // RuPay
    {"81", "82", len(16)},                    // RuPay
    {"508", "508", len(16)},                  // RuPay
    {"5018", "5018", lengths(13, 19)},        // Maestro
    {"5020", "5020", lengths(13, 19)},        // Maestro
    {"5038", "5038", lengths(13, 19)},        // Maestro
    {"5893", "5893", lengths(13, 19)},        // Maestro
    {"6304", "6304", lengths(13, 19)},        // Maestro
    {"6759", "6759", lengths(13, 19)},        // Maestro
    {"6761", "6763", lengths(13, 19)},        // Maestro
};

}  // namespace

bool card_issuer_accepts(std::string_view digits) {
    // Keeps the shift in len within 32 bits; fewer than 13 digits fail the length test below, as
    // no row has those bits.
    if (digits.size() > 19) return false;
    return std::any_of(std::begin(kIssuers), std::end(kIssuers), [&](const Issuer& i) {
        if (!(i.lengths & len(static_cast<int>(digits.size())))) return false;
        // Digit strings of equal length compare as text just as they do as numbers: 2500 lies
        // between 2221 and 2720.
        const std::string_view head = digits.substr(0, i.low.size());
        return head >= i.low && head <= i.high;
    });
}

DigitSpan digit_run_around(std::string_view text, DigitSpan match) {
    DigitSpan run = match;
    while (run.start >= 2 && separator(text[run.start - 1]) && digit(text[run.start - 2])) {
        size_t group = run.start - 1;
        while (group > 0 && digit(text[group - 1])) --group;
        // A group stuck to a word is left out whole: in "A12 5555" the run stays at 5555.
        if (glued_before(text, group)) break;
        run.start = group;
    }
    while (run.end + 1 < text.size() && separator(text[run.end]) && digit(text[run.end + 1])) {
        size_t group = run.end + 1;
        while (group < text.size() && digit(text[group])) ++group;
        if (glued(text, group)) break;
        run.end = group;
    }
    return run;
}

std::vector<DigitSpan> cards_in_run(std::string_view text, DigitSpan run, DigitSpan match, Validator accepts,
                                    const std::vector<DigitSpan>& taken) {
    std::vector<DigitSpan> groups;
    for (size_t at = run.start; at < run.end;) {
        size_t end = at;
        while (end < run.end && digit(text[end])) ++end;
        groups.push_back({at, end});
        at = end + 1;
    }
    // `taken` is ascending and apart: only the first span that ends after
    // a card's start can overlap it.
    auto free = [&](DigitSpan s) {
        // Spans that end at or before the card's start are skipped: with 10 to 20 taken, a card
        // from 20 is free, one from 19 is not.
        auto t = std::upper_bound(taken.begin(), taken.end(), s.start,
                                  [](size_t at, const DigitSpan& span) { return at < span.end; });
        return t == taken.end() || t->start >= s.end;
    };
    std::vector<DigitSpan> cards;
    std::string digits;
    for (size_t i = 0; i < groups.size(); ++i) {
        digits.clear();
        // In "2026 5555 5555 5555 4444" the first start reaches 16 digits that no issuer row
        // takes, then 20, and stops; the second reaches 5555 5555 5555 4444, which the 51 to 55
        // row takes.
        for (size_t j = i; j < groups.size(); ++j) {
            digits.append(text.substr(groups[j].start, groups[j].end - groups[j].start));
            if (digits.size() > 19) break;
            const DigitSpan card{groups[i].start, groups[j].end};
            if (digits.size() >= 13 && card_issuer_accepts(digits) && free(card) &&
                accepts(text.substr(card.start, card.end - card.start)))
                cards.push_back(card);
        }
    }
    // The issuer table is not asked here, so a lone number with an unlisted prefix can still
    // count; a run wider than the match gets no such second chance.
    if (cards.empty() && run == match && free(match) && accepts(text.substr(match.start, match.end - match.start)))
        cards.push_back(match);
    return cards;
}

}  // namespace ormalux::services::privacy_filter
