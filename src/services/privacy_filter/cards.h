#pragma once
// Cards inside a longer run of digit groups: "Paid 2026 5555 5555 5555 4444",
// "Ticket 2026-55 8841 5350 1850 2668 7479", "0800 4012 8888 8888 1881 99".
// The card expression takes the run's first 13 to 19 digits, which may pass
// the checksum by chance or hold no card at all; the card is found by its
// group edges, its checksum and its issuer instead, and the numbers beside
// it stay as typed.
#include <cstddef>
#include <string_view>
#include <vector>

#include "services/privacy_filter/validators.h"

namespace ormalux::services::privacy_filter {

struct DigitSpan {
    size_t start = 0, end = 0;
    bool operator==(const DigitSpan&) const = default;
};

// The run of digit groups (ASCII digits, one blank or hyphen between two
// groups) around `match`, from the first group that begins a word to the
// last that ends one.
DigitSpan digit_run_around(std::string_view text, DigitSpan match);

// Whether digits (13 to 19 of them) begin as a card scheme's do and are as
// many as its cards have.
bool card_issuer_accepts(std::string_view digits);

// Every card in `run`, which holds the card expression's `match`: it begins
// and ends at group edges, holds 13 to 19 digits, passes `accepts` (the card
// validator: the checksum) and card_issuer_accepts, and shares no byte with a
// span of `taken` (IBANs found already: their digits are no card). Where the
// run holds none and is the match itself, the match is a card when `accepts`
// takes it, as the table has it. Cards that overlap are all given; the
// caller masks their union.
std::vector<DigitSpan> cards_in_run(std::string_view text, DigitSpan run, DigitSpan match, Validator accepts,
                                    const std::vector<DigitSpan>& taken);

}  // namespace ormalux::services::privacy_filter
