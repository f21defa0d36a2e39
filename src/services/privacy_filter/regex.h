#pragma once
// The expression engine of the privacy filter: PCRE2 in UTF + UCP mode with
// JIT, so that \d, \s and case folding are Unicode-aware. PCRE2's own \b does
// not agree with the word set the filter needs (it counts "No" numbers as word
// characters and marks or non-"_" connectors as non-word), so every \b is
// rewritten into look-arounds over letters, marks, decimal digits and
// connector punctuation before compiling.
//
// Searches run under match and depth limits; hitting one is an error, never a
// silent "no match", so a caller can refuse to pass text on unscrubbed.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ormalux::services::privacy_filter {

// One capture group's byte span; `matched` is false when the group took no
// part in the match.
struct GroupSpan {
    size_t start = 0;
    size_t end = 0;
    bool matched = false;
};

// Rewrites every \b outside character classes into look-arounds over the
// Unicode word set. A \b that sits next to an item that can only be a word
// character needs only one side's test, which keeps PCRE2's start-of-match
// optimisations available.
std::string rewrite_word_boundaries(std::string_view source);

// Length of the group that opens at s[i] == '(' through its closing ')', or 0
// when it, or a character class inside it, is not closed.
size_t group_length(std::string_view s, size_t i);

class Regex {
public:
    // Compiles `source` after the \b rewrite. The error names PCRE2's reason
    // and the offset in the rewritten text. An anchored expression matches
    // only at the offset `find` is given.
    static Result<Regex> compile(std::string_view source, bool anchored = false);

    // A pattern of the program's own: one that does not compile is a fault
    // of the build, reported under `what` before the program stops.
    static Regex built_in(std::string_view source, std::string_view what, bool anchored = false);

    // The first match whose start is at or after `from`; the whole subject is
    // seen, so look-behinds and ^ look at text before `from`. `groups[0]` is
    // the whole match. The subject must be valid UTF-8 (checked by the caller
    // once per text). Fails when a match limit is hit.
    Result<bool> find(std::string_view subject, size_t from, std::vector<GroupSpan>& groups) const;

    // A byte every match holds, looked for before an unanchored search.
    std::optional<char> required_byte() const;

    // The number of the named group, or nullopt when the expression has none.
    std::optional<int> group_number(std::string_view name) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> c) : c_(std::move(c)) {}
    std::shared_ptr<const Compiled> c_;
};

}  // namespace ormalux::services::privacy_filter
