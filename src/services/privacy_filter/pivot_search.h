#pragma once
// Searching an expression from the one literal every match holds. Some
// expressions begin with a run of ordinary characters (the local part of an
// e-mail address, the label of a host name) and can only match where that
// run ends in a rarer literal ("@", ".internal"). Scanning for the literal
// and stepping back over the run finds every match a whole-text search would,
// without trying the expression at each character of ordinary text.
//
// What an expression must satisfy for this to be exact (its pivot rule):
// - every match holds a literal, case-sensitively, right after a part that
//   begins the match and consists of run bytes only; the literals all begin
//   with one byte, which is not a run byte;
// - `start`, tried at an offset inside that run, tells whether a match may
//   begin there; where it says so, whether the expression matches, and where
//   that match ends, does not depend on which such offset it was tried at.
// Then the leftmost match at or after a resume point is found at the first
// offset after it, within the run before the next literal, that `start`
// accepts, or nowhere before the literal after that.
#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/regex.h"
#include "util/result.h"

namespace ormalux::services::privacy_filter {

class PivotSearch {
public:
    // `literals` separated by "|"; `run_class` a character class matching
    // only ASCII characters; `start` and `searched` are compiled anchored.
    static Result<PivotSearch> compile(std::string_view literals, std::string_view run_class, std::string_view start,
                                       std::string_view searched);

    // Every successive match, resuming at the end of the previous whole
    // match, as a search over the whole text finds them.
    Status<> for_each_match(std::string_view text,
                            const std::function<void(const std::vector<GroupSpan>&)>& on_match) const;

private:
    PivotSearch(std::vector<std::string> literals, std::bitset<256> run, Regex start, Regex anchored);
    // The first literal occurrence at or after `from`, or npos.
    size_t next_literal(std::string_view text, size_t from) const;

    std::vector<std::string> literals_;
    std::bitset<256> run_;
    std::bitset<256> second_;  // second bytes of the literals (all, when one is a single byte)
    bool one_byte_ = false;
    Regex start_;
    Regex anchored_;
};

}  // namespace ormalux::services::privacy_filter
