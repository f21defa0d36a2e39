#pragma once
// The chat as the page shows it, from its transcript lines: a turn asked
// again (Retry, Regenerate, Edit) once, with the version of its answer the
// reader chose, and no failed attempt.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace ormalux::services::export_renderer {

// The attempt the reader went back to, by the turn id of the first attempt;
// it stands while the turn has `of` versions.
struct ChosenVersion {
    std::string turn_id;
    uint64_t of = 0;
};
using ChosenVersions = std::map<std::string, ChosenVersion, std::less<>>;

// The `chosenVersions` of a chat's meta text; none from a text that is no
// JSON object or an entry that is not {turnId: text, of: count}.
ChosenVersions chosen_versions_of_meta(std::string_view meta_text);

// One line to print: its index among the lines, and "version k of n" on the
// answer of a turn with more than one version.
struct ShownLine {
    size_t index = 0;
    std::optional<std::string> version;
};

// The lines shown, in the order the page shows them: each attempted turn
// where its latest attempt stands, a failed answer (an error and no text)
// left out. Lines without a turn id (older files) are shown as they are.
std::vector<ShownLine> shown_lines(const std::vector<json::Value>& lines, const ChosenVersions& chosen);

}  // namespace ormalux::services::export_renderer
