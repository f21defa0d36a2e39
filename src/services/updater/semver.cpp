/*
 * Turns version text into numbers and identifiers and orders two such versions. Parsing works from
 * the right: build metadata after the first '+' is taken off, then the pre-release after the first
 * '-', and the rest must be three numbers. compare() relies on the checks made while parsing, so a
 * SemVer filled in by other means must keep the same rules.
 */
#include "services/updater/semver.h"

#include <charconv>

namespace ormalux::services::updater {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Accepts "0" but not "01". 18446744073709551615 is the largest value taken; one more overflows
// and gives nullopt.
std::optional<uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Empty parts are kept, so "1.0.0-" and "1.0.0-a..b" reach the identifier check and are rejected
// there.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part goes first because it may itself hold a '-': "1.2.3+a-b" has no pre-release.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(id)) return std::nullopt;
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(id) || (is_digits(id) && !number(id))) return std::nullopt;
            v.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release sorts above its pre-releases.
    if (a.prerelease.empty() || b.prerelease.empty()) return a.prerelease.empty() <=> b.prerelease.empty();
    for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const std::string &x = a.prerelease[i], &y = b.prerelease[i];
        bool xn = is_digits(x), yn = is_digits(y);
        if (xn && yn) {
            // parse_semver refuses digit-only identifiers that number() cannot read, so both
            // results hold a value for parsed versions.
            if (auto c = *number(x) <=> *number(y); c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // The shared identifiers are all equal here, so the count decides: "rc" sorts below "rc.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace ormalux::services::updater
