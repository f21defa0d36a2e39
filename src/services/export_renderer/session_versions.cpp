/*
 * Reduces a chat's raw transcript lines to the indices worth printing, so that a turn asked
 * several times appears once. attempts_of groups turn ids under the id of their first attempt, and
 * chosen_versions_of_meta keys the reader's choices by that same id. shown_lines walks the lines
 * in file order and, at the user line of a group's latest attempt, puts out the lines of the
 * attempt picked.
 */
#include "services/export_renderer/session_versions.h"

#include <algorithm>
#include <unordered_map>

#include "records/json/parse.h"
#include "util/text.h"

namespace ormalux::services::export_renderer {

namespace {

// A missing key and a value that is no string both read as empty, so callers need only test for
// empty.
std::string text_of(const json::Value& line, std::string_view key) {
    const json::Value* v = line.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

bool is_failed_answer(const json::Value& line) {
    const json::Value* error = line.find("error");
    return text_of(line, "role") == "assistant" && error && error->is_object() &&
           trim_white_space(text_of(line, "content")).empty();
}

// A turn's attempts, first to last, and those that count as its versions:
// the answered ones, or the latest alone where every one failed.
struct Attempts {
    std::vector<std::string> all, kept;
};

std::map<std::string, Attempts, std::less<>> attempts_of(const std::vector<json::Value>& lines) {
    std::map<std::string, Attempts, std::less<>> groups;
    // One failed answer line is enough to mark its turn; the lookup below adds false for a turn
    // never marked.
    std::unordered_map<std::string, bool> failed;
    for (const json::Value& line : lines) {
        std::string turn = text_of(line, "turnId");
        if (turn.empty()) continue;
        if (is_failed_answer(line)) failed[turn] = true;
        if (text_of(line, "role") != "user") continue;
        std::string first = text_of(line, "redoOf");
        // User lines t1, t2 and t3, the last two with redoOf t1, give groups["t1"].all = {t1, t2,
        // t3}; if t2 failed, kept becomes {t1, t3}.
        groups[first.empty() ? turn : first].all.push_back(turn);
    }
    for (auto& [first, a] : groups) {
        std::copy_if(a.all.begin(), a.all.end(), std::back_inserter(a.kept),
                     [&](const std::string& t) { return !failed[t]; });
        // A group exists only through a push to all, so back() is valid here, and kept ends up
        // non-empty, which pick relies on.
        if (a.kept.empty()) a.kept.push_back(a.all.back());
    }
    return groups;
}

}  // namespace

ChosenVersions chosen_versions_of_meta(std::string_view meta_text) {
    ChosenVersions out;
    auto meta = json::parse(meta_text);
    const json::Value* chosen = meta ? meta->find("chosenVersions") : nullptr;
    if (!chosen || !chosen->is_object()) return out;
    for (const auto& [first, c] : chosen->as_object()) {
        const json::Value* turn = c.find("turnId");
        const json::Value* of = c.find("of");
        if (turn && turn->is_string() && of && of->kind() == json::Value::Kind::U64)
            out[first] = ChosenVersion{turn->as_string(), of->as_u64()};
    }
    return out;
}

std::vector<ShownLine> shown_lines(const std::vector<json::Value>& lines, const ChosenVersions& chosen) {
    const auto groups = attempts_of(lines);
    std::unordered_map<std::string, std::vector<size_t>> lines_of_turn;
    for (size_t i = 0; i < lines.size(); ++i) lines_of_turn[text_of(lines[i], "turnId")].push_back(i);
    // The pointers stay valid because map nodes do not move and groups is const.
    std::unordered_map<std::string, const std::pair<const std::string, Attempts>*> group_of;
    for (const auto& g : groups)
        for (const std::string& turn : g.second.all) group_of[turn] = &g;
    auto pick = [&](const std::string& first, const Attempts& a) {
        auto c = chosen.find(first);
        // A choice made among 2 versions lapses once a third is answered: of is 2, kept.size() is
        // 3, and the latest is shown again.
        bool stands = c != chosen.end() && c->second.of == a.kept.size() &&
                      std::find(a.kept.begin(), a.kept.end(), c->second.turn_id) != a.kept.end();
        return stands ? c->second.turn_id : a.kept.back();
    };
    std::vector<ShownLine> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_failed_answer(lines[i])) continue;
        std::string turn = text_of(lines[i], "turnId");
        auto g = group_of.find(turn);
        // Turns asked once pass through unchanged, as do lines without a turn id, which
        // attempts_of never groups.
        if (g == group_of.end() || g->second->second.all.size() < 2) {
            out.push_back({i, std::nullopt});
            continue;
        }
        const auto& [first, a] = *g->second;
        // The group is put out in one go at this line; its other lines are dropped here, or they
        // would be printed twice.
        if (text_of(lines[i], "role") != "user" || turn != a.all.back()) continue;
        const std::string shown = pick(first, a);
        const size_t at = std::find(a.kept.begin(), a.kept.end(), shown) - a.kept.begin();
        std::optional<std::string> version;
        if (a.kept.size() > 1) version = "version " + std::to_string(at + 1) + " of " + std::to_string(a.kept.size());
        // These indices were gathered in file order, so the picked attempt keeps its own line
        // order even though it moves to the latest attempt's place.
        for (size_t j : lines_of_turn[shown]) {
            if (is_failed_answer(lines[j])) continue;
            bool answer = text_of(lines[j], "role") == "assistant";
            out.push_back({j, answer ? version : std::nullopt});
        }
    }
    return out;
}

}  // namespace ormalux::services::export_renderer
