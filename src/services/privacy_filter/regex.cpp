#include "services/privacy_filter/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ormalux::services::privacy_filter {
namespace {

constexpr std::string_view kWord = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

// Backtracking budget of one search. Every expression of the filter needs a
// few hundred steps per starting position on any input; the budget is there to
// turn an unforeseen blow-up into an error instead of a hang.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 100'000;

bool word_literal(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Length of the character class starting at source[i] == '[', or 0 when it is
// not closed. Sets `word_only` when every member is an ASCII letter, digit,
// underscore, a range of those, or \d, and the class is not negated.
size_t class_length(std::string_view s, size_t i, bool& word_only) {
    size_t j = i + 1;
    word_only = true;
    if (j < s.size() && s[j] == '^') {
        word_only = false;
        ++j;
    }
    bool first = true;
    while (j < s.size()) {
        char c = s[j];
        if (c == ']' && !first) return j + 1 - i;
        first = false;
        if (c == '\\' && j + 1 < s.size()) {
            if (s[j + 1] != 'd') word_only = false;
            j += 2;
            continue;
        }
        if (c == '-') {
            // A range between word literals keeps the class word-only; a
            // literal hyphen at either end does not.
            bool range =
                j > i + 1 && j + 1 < s.size() && s[j + 1] != ']' && word_literal(s[j - 1]) && word_literal(s[j + 1]);
            if (!range) word_only = false;
            ++j;
            continue;
        }
        if (!word_literal(c)) word_only = false;
        ++j;
    }
    return 0;
}

size_t quantifier_min(std::string_view s, size_t i, size_t& len);
bool next_is_word_item(std::string_view s, size_t i);

}  // namespace

size_t group_length(std::string_view s, size_t i) {
    int depth = 0;
    for (size_t j = i; j < s.size(); ++j) {
        char c = s[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[') {
            bool ignored = false;
            size_t n = class_length(s, j, ignored);
            if (n == 0) return 0;
            j += n - 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return j + 1 - i;
        }
    }
    return 0;
}

namespace {

// Whether every alternative of the non-capturing group at s[i] begins with
// an item that must match, and can only match, a word character.
bool group_starts_with_word(std::string_view s, size_t i, size_t len) {
    if (s.substr(i, 3) != "(?:") return false;
    size_t j = i + 3;
    size_t alt_start = j;
    int depth = 0;
    for (; j < i + len - 1; ++j) {
        char c = s[j];
        if (c == '\\') {
            ++j;
        } else if (c == '[') {
            bool ignored = false;
            j += class_length(s, j, ignored) - 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            if (!next_is_word_item(s, alt_start)) return false;
            alt_start = j + 1;
        }
    }
    return next_is_word_item(s, alt_start);
}

// Whether the item at source[i] must match, and can only match, a word
// character.
bool next_is_word_item(std::string_view s, size_t i) {
    if (i >= s.size()) return false;
    bool word = false;
    size_t len = 1;
    if (s[i] == '\\') {
        word = i + 1 < s.size() && s[i + 1] == 'd';
        len = 2;
    } else if (s[i] == '[') {
        len = class_length(s, i, word);
        word = word && len > 0;
    } else if (s[i] == '(') {
        len = group_length(s, i);
        word = len > 0 && group_starts_with_word(s, i, len);
    } else {
        word = word_literal(s[i]);
    }
    size_t qlen = 0;
    return word && quantifier_min(s, i + len, qlen) >= 1;
}

// Minimum count of a quantifier starting at s[i] (1 when there is none), and
// its length through `len`.
size_t quantifier_min(std::string_view s, size_t i, size_t& len) {
    len = 0;
    if (i >= s.size()) return 1;
    char c = s[i];
    size_t min = 1;
    if (c == '*' || c == '?') {
        min = 0;
        len = 1;
    } else if (c == '+') {
        len = 1;
    } else if (c == '{') {
        size_t j = i + 1;
        size_t n = 0;
        bool digits = false;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            n = n * 10 + static_cast<size_t>(s[j] - '0');
            digits = true;
            ++j;
        }
        size_t close = s.find('}', i);
        if (!digits || close == std::string_view::npos) return 1;
        min = n;
        len = close + 1 - i;
    } else {
        return 1;
    }
    // A lazy or possessive marker after the quantifier.
    if (i + len < s.size() && (s[i + len] == '?' || s[i + len] == '+')) ++len;
    return min;
}

}  // namespace

std::string rewrite_word_boundaries(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 64);
    // PCRE2 finds no start-of-match characters for a leading Unicode \d; a
    // look-ahead that every decimal digit passes (ASCII digit or non-ASCII)
    // gives it a start bitmap without changing what matches.
    {
        std::string_view rest = s.substr(0, 4) == "(?i)" ? s.substr(4) : s;
        if (rest.substr(0, 2) == "\\b") rest = rest.substr(2);
        if (rest.substr(0, 2) == "\\d" || rest.substr(0, 5) == "(?:\\d") out += "(?=[0-9]|[^\\x00-\\x7F])";
    }
    // Whether the last item written can only have matched word characters
    // (and at least one of them).
    bool prev_word = false;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        size_t item_len = 1;
        bool item_word = false;
        if (c == '\\' && i + 1 < s.size()) {
            if (s[i + 1] == 'b') {
                bool next_word = next_is_word_item(s, i + 2);
                if (prev_word) {
                    out += "(?!";
                    out += kWord;
                    out += ")";
                } else if (next_word) {
                    out += "(?<!";
                    out += kWord;
                    out += ")";
                } else {
                    out += "(?:(?<=";
                    out += kWord;
                    out += ")(?!";
                    out += kWord;
                    out += ")|(?<!";
                    out += kWord;
                    out += ")(?=";
                    out += kWord;
                    out += "))";
                }
                i += 2;
                prev_word = false;
                continue;
            }
            item_len = 2;
            item_word = s[i + 1] == 'd';
        } else if (c == '[') {
            size_t n = class_length(s, i, item_word);
            item_len = n == 0 ? 1 : n;
        } else {
            item_word = word_literal(c);
        }
        out.append(s.substr(i, item_len));
        i += item_len;
        size_t qlen = 0;
        size_t min = quantifier_min(s, i, qlen);
        out.append(s.substr(i, qlen));
        i += qlen;
        prev_word = item_word && min >= 1;
    }
    return out;
}

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    uint32_t captures = 0;
    std::optional<char> required;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

// Per-thread scratch space: match data large enough for every expression and
// a JIT stack and match context carrying the limits.
struct Scratch {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    Scratch() {
        data = pcre2_match_data_create(32, nullptr);
        context = pcre2_match_context_create(nullptr);
        stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        pcre2_set_match_limit(context, kMatchLimit);
        pcre2_set_depth_limit(context, kDepthLimit);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Scratch() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

Result<Regex> Regex::compile(std::string_view source, bool anchored) {
    std::string rewritten = rewrite_word_boundaries(source);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Only a line feed ends a line (for (?m)^ and .), whatever newline
    // convention the library was built with.
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()), rewritten.size(),
                      PCRE2_UTF | PCRE2_UCP | (anchored ? PCRE2_ANCHORED : 0u), &error, &offset, context);
    pcre2_compile_context_free(context);
    if (!code) return err(pcre2_message(error) + " at offset " + std::to_string(offset));
    auto compiled = std::make_shared<Compiled>();
    compiled->code = code;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->captures);
    if (compiled->captures >= 32) return err("too many capture groups");
    // PCRE2 records a code unit that every match holds after its start, but
    // its JIT looks for it only when fewer than 500,000 bytes are left to
    // search, so on longer texts a search without it costs a scan of every
    // start position, and time grows faster than the text. Looking for it
    // here keeps a search linear. Only an ASCII byte is used, and under
    // caseless matching only one that is not a letter, so that no other
    // case of it needs looking for.
    uint32_t last_type = 0, last_unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &last_type);
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &last_unit);
    bool caseless = rewritten.find("(?i") != std::string::npos;
    if (!anchored && last_type == 1 && last_unit < 0x80 && !(caseless && std::isalpha(static_cast<int>(last_unit)))) {
        compiled->required = static_cast<char>(last_unit);
    }
    int jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    if (jit != 0) return err("JIT: " + pcre2_message(jit));
    return Regex(std::move(compiled));
}

Regex Regex::built_in(std::string_view source, std::string_view what, bool anchored) {
    auto compiled = compile(source, anchored);
    if (!compiled) {
        std::fprintf(stderr, "%.*s regex compile: %s\n", static_cast<int>(what.size()), what.data(),
                     compiled.error().c_str());
        std::abort();
    }
    return std::move(compiled).value();
}

Result<bool> Regex::find(std::string_view subject, size_t from, std::vector<GroupSpan>& groups) const {
    // A search resumes after the end of a match, which lies past the byte
    // found here, so over successive searches each byte is scanned once.
    if (c_->required && (from >= subject.size() ||
                         std::memchr(subject.data() + from, *c_->required, subject.size() - from) == nullptr)) {
        return false;
    }
    Scratch& s = scratch();
    int rc = pcre2_match(c_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                         PCRE2_NO_UTF_CHECK, s.data, s.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) return err(pcre2_message(rc));
    const uint32_t captures = c_->captures;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
    groups.assign(captures + 1, GroupSpan{});
    for (uint32_t g = 0; g <= captures; ++g) {
        if (g < static_cast<uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET) {
            groups[g] = GroupSpan{ov[2 * g], ov[2 * g + 1], true};
        }
    }
    return true;
}

std::optional<char> Regex::required_byte() const { return c_->required; }

std::optional<int> Regex::group_number(std::string_view name) const {
    std::string n(name);
    int number = pcre2_substring_number_from_name(c_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    if (number < 0) return std::nullopt;
    return number;
}

}  // namespace ormalux::services::privacy_filter
