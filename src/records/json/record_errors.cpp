/*
 * Builds the messages for input that breaks a record's rules, as plain text without a position.
 * The type and value errors put found_text, which words what was met, before the caller's
 * description of what was wanted. Strings and variant words taken from the input pass through
 * echoed_argument first, while keys and expected texts go in as given.
 */
#include "records/json/record_errors.h"

#include "records/json/scalar_text.h"
#include "util/text.h"

namespace ormalux::json {

// Numbers leave the switch to share the closing backquote at the end. The other kinds return from
// their case, a string because append_quoted has already put its own quotes around it.
std::string found_text(const Scalar& got) {
    std::string s;
    switch (got.kind) {
        case Scalar::Kind::Null:
            return "null";
        case Scalar::Kind::Bool:
            return got.b ? "boolean `true`" : "boolean `false`";
        case Scalar::Kind::U64:
            s = "integer `";
            append_u64(s, got.u);
            break;
        case Scalar::Kind::I64:
            s = "integer `";
            append_i64(s, got.i);
            break;
        case Scalar::Kind::F64:
            s = "floating point `";
            append_f64(s, got.f);
            break;
        case Scalar::Kind::String:
            s = "string ";
            append_quoted(s, echoed_argument(got.s));
            return s;
        case Scalar::Kind::Array:
            return "sequence";
        case Scalar::Kind::Object:
            return "map";
    }
    s += '`';
    return s;
}

std::string invalid_type(const Scalar& got, std::string_view expected) {
    std::string s = "invalid type: " + found_text(got) + ", expected ";
    s += expected;
    return s;
}

std::string invalid_value(const Scalar& got, std::string_view expected) {
    std::string s = "invalid value: " + found_text(got) + ", expected ";
    s += expected;
    return s;
}

std::string invalid_length(size_t n, std::string_view expected) {
    std::string s = "invalid length " + std::to_string(n) + ", expected ";
    s += expected;
    return s;
}

std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s += key;
    s += '`';
    return s;
}

std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s += key;
    s += '`';
    return s;
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
    std::string s = "unknown variant `";
    s += echoed_argument(word);
    s += "`, expected ";
    auto quote = [&](std::string_view w) {
        s += '`';
        s += w;
        s += '`';
    };
    if (words.size() == 1) {
        quote(words[0]);
    } else if (words.size() == 2) {
        quote(words[0]);
        s += " or ";
        quote(words[1]);
    } else {
        s += "one of ";
        for (size_t i = 0; i < words.size(); ++i) {
            // The separator goes before each word but the first, so the list does not end in a
            // comma.
            if (i) s += ", ";
            quote(words[i]);
        }
    }
    return s;
}

std::string with_elements(std::string_view prefix, size_t n) {
    std::string s(prefix);
    // The parentheses around the conditional are needed because + binds tighter than ?:. Zero
    // takes the plural, so a count of 0 reads "with 0 elements".
    s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    return s;
}

std::string elements_in_sequence(size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace ormalux::json
