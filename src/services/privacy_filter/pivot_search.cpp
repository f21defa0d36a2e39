/*
 * Finds the matches of an expression by jumping from one pivot literal to the next instead of
 * trying every offset. compile() checks the literals, turns the run class into a byte table and
 * compiles both expressions anchored. for_each_match() then asks next_literal() for a pivot, steps
 * back over run bytes and tries the offsets from left to right. Two positions carry the state
 * between rounds: the end of the last match and the byte after the last pivot.
 */
#include "services/privacy_filter/pivot_search.h"

#include <algorithm>
#include <cstring>

namespace ormalux::services::privacy_filter {

Result<PivotSearch> PivotSearch::compile(std::string_view literals, std::string_view run_class, std::string_view start,
                                         std::string_view searched) {
    std::vector<std::string> split;
    // The bound is <= so that a trailing bar, or an empty list, still yields an empty piece, which
    // the check below rejects. split therefore holds at least one entry, and split[0] can be read.
    for (size_t at = 0; at <= literals.size();) {
        size_t bar = literals.find('|', at);
        if (bar == std::string_view::npos) bar = literals.size();
        split.emplace_back(literals.substr(at, bar - at));
        at = bar + 1;
    }
    for (const std::string& l : split) {
        if (l.empty() || l[0] != split[0][0]) return err("pivot literals must share their first byte");
    }
    auto run_re = Regex::compile(run_class, true);
    ORMA_TRY_WITH(run_re, "pivot run class: ");
    std::bitset<256> run;
    std::vector<GroupSpan> g;
    // Byte 0 and bytes from 0x80 up are never tested and stay out of the run, so stepping back
    // stops at any non-ASCII character.
    for (int b = 1; b < 0x80; ++b) {
        char c = static_cast<char>(b);
        auto hit = run_re->find(std::string_view(&c, 1), 0, g);
        ORMA_TRY_WITH(hit, "pivot run class: ");
        run[static_cast<size_t>(b)] = *hit;
    }
    // The step back in for_each_match relies on this: an earlier literal's first byte stops it.
    if (run[static_cast<unsigned char>(split[0][0])]) return err("pivot literal begins with a run byte");
    auto start_re = Regex::compile(start, true);
    ORMA_TRY_WITH(start_re, "pivot start: ");
    auto anchored = Regex::compile(searched, true);
    ORMA_TRY_WITH(anchored, "pivot expression: ");
    return PivotSearch(std::move(split), run, std::move(start_re).value(), std::move(anchored).value());
}

PivotSearch::PivotSearch(std::vector<std::string> literals, std::bitset<256> run, Regex start, Regex anchored)
    : literals_(std::move(literals)), run_(run), start_(std::move(start)), anchored_(std::move(anchored)) {
    for (const std::string& l : literals_) {
        if (l.size() == 1) {
            one_byte_ = true;
            // A one-byte literal can be followed by anything, so the second-byte filter has to let
            // every byte through.
            second_.set();
        } else {
            second_.set(static_cast<unsigned char>(l[1]));
        }
    }
}

size_t PivotSearch::next_literal(std::string_view text, size_t from) const {
    const char first = literals_[0][0];
    const char* t = text.data();
    const size_t n = text.size();
    while (from < n) {
        // Where the first byte is dense (runs of "." or "@"), stepping is
        // cheaper than a memchr call per hit.
        size_t at = from;
        const size_t near = std::min(n, from + 16);
        while (at < near && t[at] != first) ++at;
        if (at == near) {
            if (at == n) return std::string_view::npos;
            const void* hit = std::memchr(t + at, first, n - at);
            if (!hit) return std::string_view::npos;
            at = static_cast<size_t>(static_cast<const char*>(hit) - t);
        }
        // At the last byte of the text there is no second byte to test, and only a one-byte
        // literal can still fit.
        if (at + 1 < n ? second_[static_cast<unsigned char>(t[at + 1])] : one_byte_) {
            for (const std::string& l : literals_) {
                if (text.compare(at, l.size(), l) == 0) return at;
            }
        }
        from = at + 1;
    }
    return std::string_view::npos;
}

Status<> PivotSearch::for_each_match(std::string_view text,
                                     const std::function<void(const std::vector<GroupSpan>&)>& on_match) const {
    std::vector<GroupSpan> groups;
    size_t from = 0;  // resume point: end of the last match
    size_t scan = 0;  // where the next literal is looked for
    while (true) {
        // A match may end beyond its pivot. With a pivot at 5 and a match ending at 12, scan is 6
        // and from is 12, so literals inside the match are skipped.
        size_t pivot = next_literal(text, std::max(from, scan));
        if (pivot == std::string_view::npos) break;
        scan = pivot + 1;
        // The run before a literal never reaches back over an earlier one
        // (its first byte is not a run byte), so each byte is stepped over
        // at most once.
        size_t low = pivot;
        while (low > from && run_[static_cast<unsigned char>(text[low - 1])]) --low;
        // When no run byte precedes the literal, low equals pivot and nothing is tried.
        for (size_t at = low; at < pivot; ++at) {
            ORMA_ASSIGN_OR_RETURN(auto may_start, start_.find(text, at, groups));
            if (!may_start) continue;
            ORMA_ASSIGN_OR_RETURN(auto found, anchored_.find(text, at, groups));
            if (found) {
                on_match(groups);
                from = groups[0].end;
            }
            // One accepted start settles this pivot, matched or not, since later offsets in the
            // run would give the same answer.
            break;
        }
    }
    return ok_status();
}

}  // namespace ormalux::services::privacy_filter
