#pragma once
// Where in a text a label-led expression can match. Most country expressions
// (and a few credential ones) begin with a choice of literal labels; a match
// can only start where one of those labels stands, so one pass over the text
// finds every possible start of all of them, and each is then tried in place
// instead of every expression scanning the whole text.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::privacy_filter {

// The literal beginnings of an expression's leading alternatives (ASCII
// letters lowered, a character made optional by "?" taken with and without
// it), one of which begins every match; empty when the expression does not
// begin so, or when an alternative's literal part is shorter than two bytes. Literals hold only ASCII and characters of
// the caseless Arabic and Thai scripts, so a caseless match of a literal is the literal with its ASCII letters in
// either case, except for the two non-ASCII characters that fold to an ASCII letter (see below).
std::vector<std::string> leading_literals(std::string_view source);

class LabelStartIndex {
public:
    // `literals[i]` are expression i's leading literals (empty: none).
    explicit LabelStartIndex(const std::vector<std::vector<std::string>>& literals);

    // Per expression, the ascending byte offsets in `text` where one of its
    // literals begins (caselessly). Nullopt when the text holds KELVIN SIGN or
    // LONG S, which match "k" and "s" caselessly: there every expression
    // must be searched in full.
    std::optional<std::vector<std::vector<size_t>>> find(std::string_view text) const;

private:
    struct Entry {
        size_t expression;
        std::string literal;
    };
    size_t expressions_;
    std::array<uint64_t, 1024> first_pairs_{};  // bit set of the literals' first two bytes
    std::bitset<65536> two_byte_pairs_;         // pairs that are a whole literal
    std::bitset<65536> triples_;                // triple_hash of longer literals' first three bytes
    std::vector<std::vector<Entry>> by_pair_;   // indexed by the literal's first two bytes
};

}  // namespace ormalux::services::privacy_filter
