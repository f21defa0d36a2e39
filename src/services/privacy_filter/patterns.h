#pragma once
// The built-in pattern table: 39 patterns in layers, in a fixed order that is
// part of the behaviour (tie-break between matches at one start, layer hash).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/pivot_search.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/validators.h"

namespace ormalux::services::privacy_filter {

// How the scrub finds a pattern's values.
enum class Finder {
    Expression,    // every match of the expression that the validator accepts
    KeyBlocks,     // by the block's markers and key lines (key_blocks.h)
    Cards,         // the cards in the runs of digit groups the expression finds (cards.h)
    BankAccounts,  // as Expression; the digits of what it finds are no card
};

struct BuiltinPattern {
    std::string_view id;
    std::string_view category;
    std::string_view super_category;
    std::string_view layer;
    std::string_view provenance;
    std::string_view status;
    // The expression as the table gives it.
    std::string_view source;
    // The expression that is compiled and searched: `source`, or a rewrite
    // of it with the same matches on every input that keeps the search
    // linear (possessive runs, skip and commit verbs).
    std::string searched_source;
    Validator validator = nullptr;
    // Fatal message when the expression does not compile.
    std::string_view compile_failure;
    Regex regex;
    // Number of the "value" group, when the expression has one.
    std::optional<int> value_group;
    // The value part searched on its own: when it finds nothing in a text,
    // the expression cannot match there either.
    std::optional<Regex> value_probe;
    // The literals one of which begins every match (see label_starts.h), and
    // the expression compiled to match only where it is started; both empty
    // for expressions that do not begin with literal labels.
    std::vector<std::string> leading_literals;
    std::optional<Regex> anchored;
    // Set for expressions searched from a literal every match holds.
    std::optional<PivotSearch> pivot;
    Finder finder = Finder::Expression;
};

// Where each pattern of the table can begin in a text (indexed by table
// position), or nullopt when every pattern must be searched in full.
std::optional<std::vector<std::vector<size_t>>> builtin_label_starts(std::string_view text);

// The 39 patterns in table order, every expression compiled. A compile
// failure is an internal fault and aborts the process with the pattern's
// message.
std::vector<BuiltinPattern> build_builtin_patterns();

// The process-wide table, built once on first use and shared read-only.
const std::vector<BuiltinPattern>& builtin_pattern_table();

}  // namespace ormalux::services::privacy_filter
