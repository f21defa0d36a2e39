#pragma once
// The token layer under every text reader: whitespace, strings, numbers,
// literals, nesting depth, and the first error with its byte index. Header
// only so that the readers built on it inline the per-byte work.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_scan.h"

namespace ormalux::json {

enum class Syntax : uint8_t {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidCodePoint,
    ControlCharacter,
    KeyMustBeString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimit,
};
const char* syntax_text(Syntax s);

// 1-based line; column = bytes of the line before `index` (so the column of
// the byte at index-1).
struct Position {
    size_t line;
    size_t column;
};
Position position_of(std::string_view text, size_t index);

// A number token as the value model classifies it.
struct Number {
    enum class Kind : uint8_t { U64, I64, F64 } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
};

class Lexer {
public:
    static constexpr int kMaxDepth = 127;

    explicit Lexer(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    std::string_view text() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }

    // Skips whitespace; the next byte (not consumed) or -1 at the end.
    int peek() {
        while (p_ < end_ && is_space(*p_)) ++p_;
        return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
    }
    void bump() { ++p_; }

    // --- errors: the first one is kept -------------------------------------
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }
    // "<message> at line L column C" (the message alone when unpositioned).
    std::string error_text() const;

    // At the last consumed byte.
    bool fail(Syntax s) { return fail_at(syntax_text(s), offset()); }
    // At the byte about to be read.
    bool fail_peek(Syntax s) { return fail_at(syntax_text(s), peek_index()); }
    bool fail_at(std::string message, size_t index) {
        if (!failed_) {
            failed_ = true;
            message_ = std::move(message);
            error_index_ = index;
        }
        return false;
    }
    // Without a position (failures found after a value was taken in whole).
    bool fail_unpositioned(std::string message) {
        if (!failed_) positioned_ = false;
        return fail_at(std::move(message), 0);
    }
    size_t peek_index() const { return p_ < end_ ? offset() + 1 : offset(); }

    // --- nesting -------------------------------------------------------------
    // At an opening bracket (not yet consumed): counts it and consumes it.
    bool open() {
        if (++depth_ > kMaxDepth) return fail_peek(Syntax::RecursionLimit);
        ++p_;
        return true;
    }
    void close() { --depth_; }

    // --- tokens --------------------------------------------------------------
    // After the opening quote: the unescaped text, pointing into the input
    // when it holds no escape, else into `scratch`.
    bool string(std::string_view& out, std::string& scratch);
    // At '-' or a digit.
    bool number(Number& out);
    // After the first letter of a literal: the rest of it ("ull", "rue", "alse").
    bool ident(const char* rest) {
        for (; *rest; ++rest) {
            if (p_ == end_) return fail(Syntax::EofValue);
            if (*p_++ != *rest) return fail(Syntax::ExpectedIdent);
        }
        return true;
    }
    // Reads and discards one value (still checked for syntax).
    bool skip_value();

private:
    static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    bool escape(std::string& out);
    bool hex4(uint32_t& out);
    bool slow_string(std::string_view& out, std::string& scratch, const char* start);
    // The steps of number(), over what it has read so far.
    struct Digits;
    bool integer_part(Digits& d);
    bool fraction_part(Digits& d);
    bool exponent_part(Digits& d);
    bool float_number(Number& out, const char* start, bool negative);

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    bool positioned_ = true;
    std::string message_;
    size_t error_index_ = 0;
};

inline bool Lexer::string(std::string_view& out, std::string& scratch) {
    const char* start = p_;
    const char* p = byte_scan::find_escape_or_high(p_, end_);
    if (p < end_ && *p == '"') {
        out = std::string_view(start, static_cast<size_t>(p - start));
        p_ = p + 1;
        return true;
    }
    p_ = p;
    return slow_string(out, scratch, start);
}

}  // namespace ormalux::json
