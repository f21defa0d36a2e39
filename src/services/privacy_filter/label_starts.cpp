#include "services/privacy_filter/label_starts.h"

#include <cstdint>
#include <cstring>

#include "services/privacy_filter/regex.h"

namespace ormalux::services::privacy_filter {
namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// `lower` as a table, for the pass over the text.
const std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = lower(static_cast<unsigned char>(c));
    return t;
}();

// A 16-bit hash of a literal's first three (lowered) bytes: the common
// two-byte beginnings of ordinary words ("co", "ti", "re") mostly go on
// differently from every literal, which the third byte shows at once.
size_t triple_hash(size_t pair, unsigned char third) {
    return static_cast<size_t>((static_cast<uint32_t>(pair << 8 | third) * 0x9E3779B1u) >> 16);
}

bool special(char c) { return std::strchr("\\()[]{}|.?*+^$#", c) != nullptr; }

// Optional characters double the literals; past this many the expression is
// searched whole.
constexpr size_t kMostLiterals = 64;

bool optional_quantifier(char c) { return c == '?' || c == '*' || c == '{'; }

// Length of the UTF-8 character at s[i] when it is an Arabic (U+0600-U+06FF)
// or Thai (U+0E00-U+0E7F) character, else 0: those scripts have no case.
size_t caseless_script_char(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    if (b(i) >= 0xD8 && b(i) <= 0xDB && (b(i + 1) & 0xC0) == 0x80) return 2;
    if (b(i) == 0xE0 && (b(i + 1) == 0xB8 || b(i + 1) == 0xB9) && (b(i + 2) & 0xC0) == 0x80) return 3;
    return 0;
}

// The literal beginnings of one alternative, lowered, appended to `out`
// after `prefix`. A character made optional by "?" is taken both ways; one
// repeated or made optional otherwise ends the literal before it.
void alternative_literals(std::string_view alt, std::string prefix, std::vector<std::string>& out) {
    size_t i = 0;
    while (i < alt.size()) {
        char c = alt[i];
        size_t len = 1;
        if (static_cast<unsigned char>(c) >= 0x80) {
            len = caseless_script_char(alt, i);
            if (len == 0) break;
        } else if (special(c)) {
            break;
        }
        std::string lowered;
        for (size_t k = 0; k < len; ++k) lowered += static_cast<char>(lower(static_cast<unsigned char>(alt[i + k])));
        size_t next = i + len;
        if (next < alt.size() && alt[next] == '?' &&
            !(next + 1 < alt.size() && (alt[next + 1] == '?' || alt[next + 1] == '+'))) {
            alternative_literals(alt.substr(next + 1), prefix + lowered, out);
            alternative_literals(alt.substr(next + 1), std::move(prefix), out);
            return;
        }
        if (next < alt.size() && optional_quantifier(alt[next])) break;
        prefix += lowered;
        i = next;
    }
    out.push_back(std::move(prefix));
}

// The alternatives at depth 0 of `s`, or nullopt when a class or group is
// not closed.
std::optional<std::vector<std::string_view>> split_alternatives(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t j = 0; j < s.size(); ++j) {
        char c = s[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[') {
            for (++j; j < s.size() && s[j] != ']'; ++j)
                if (s[j] == '\\') ++j;
            if (j >= s.size()) return std::nullopt;
        } else if (c == '(') {
            size_t n = group_length(s, j);
            if (n == 0) return std::nullopt;
            j += n - 1;
        } else if (c == '|') {
            out.push_back(s.substr(start, j - start));
            start = j + 1;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

}  // namespace

std::vector<std::string> leading_literals(std::string_view source) {
    std::string_view s = source.substr(0, 4) == "(?i)" ? source.substr(4) : source;
    auto top = split_alternatives(s);
    if (!top || top->size() != 1) return {};
    std::vector<std::string_view> alternatives = {s};
    if (s.substr(0, 3) == "(?:") {
        size_t end = group_length(s, 0);
        if (end == 0) return {};
        if (end < s.size() && optional_quantifier(s[end])) return {};
        auto inner = split_alternatives(s.substr(3, end - 4));
        if (!inner) return {};
        alternatives = *inner;
    }
    std::vector<std::string> out;
    for (std::string_view alt : alternatives) alternative_literals(alt, "", out);
    if (out.size() > kMostLiterals) return {};
    for (const std::string& literal : out) {
        if (literal.size() < 2) return {};
    }
    return out;
}

LabelStartIndex::LabelStartIndex(const std::vector<std::vector<std::string>>& literals)
    : expressions_(literals.size()), by_pair_(65536) {
    for (size_t e = 0; e < literals.size(); ++e) {
        for (const std::string& l : literals[e]) {
            size_t pair = static_cast<unsigned char>(l[0]) << 8 | static_cast<unsigned char>(l[1]);
            first_pairs_[pair >> 6] |= uint64_t{1} << (pair & 63);
            if (l.size() == 2) {
                two_byte_pairs_.set(pair);
            } else {
                triples_.set(triple_hash(pair, static_cast<unsigned char>(l[2])));
            }
            by_pair_[pair].push_back(Entry{e, l});
        }
    }
}

std::optional<std::vector<std::vector<size_t>>> LabelStartIndex::find(std::string_view text) const {
    if (text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC5\xBF") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::vector<size_t>> out(expressions_);
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const uint64_t* first_pairs = first_pairs_.data();
    size_t next = n > 0 ? kLower[t[0]] : 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        size_t pair = next << 8 | kLower[t[i + 1]];
        next = pair & 0xFF;
        if (!((first_pairs[pair >> 6] >> (pair & 63)) & 1)) continue;
        if (!two_byte_pairs_[pair] && !(i + 2 < n && triples_[triple_hash(pair, kLower[t[i + 2]])])) continue;
        for (const Entry& e : by_pair_[pair]) {
            const std::string& l = e.literal;
            if (n - i < l.size()) continue;
            size_t k = 2;
            while (k < l.size() && kLower[t[i + k]] == static_cast<unsigned char>(l[k])) ++k;
            if (k < l.size()) continue;
            std::vector<size_t>& starts = out[e.expression];
            if (starts.empty() || starts.back() != i) starts.push_back(i);
        }
    }
    return out;
}

}  // namespace ormalux::services::privacy_filter
