#pragma once
// The texts of record-rule failures, shared by every reader.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ormalux::json {

// What a reader met, for the "found" part of its errors. For a string the
// view is only valid until the reader moves on.
struct Scalar {
    enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string_view s;
};

// "null", "boolean `true`", "integer `-1`", "floating point `5.0`",
// "string \"x\"", "sequence", "map".
std::string found_text(const Scalar& got);
std::string invalid_type(const Scalar& got, std::string_view expected);
std::string invalid_value(const Scalar& got, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `w`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
// "<prefix> with N elements" ("with 1 element").
std::string with_elements(std::string_view prefix, size_t n);
// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(size_t n);

}  // namespace ormalux::json
