/*
 * Scans JSON strings and numbers and words the errors. The methods share one cursor, p_, bounded
 * by end_: each consumes what it accepts, and on bad input returns the false of fail(), which
 * callers pass straight up. Strings come out as a view of the text, or of a scratch buffer once an
 * escape has to be decoded. Numbers are checked against the grammar while their digits are
 * gathered, then converted by the cheapest exact route. Line and column are worked out when the
 * error text is asked for.
 */
#include "records/json/lexer.h"

#include <charconv>

#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that are exact doubles.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

const char* syntax_text(Syntax s) {
    switch (s) {
        case Syntax::EofList:
            return "EOF while parsing a list";
        case Syntax::EofObject:
            return "EOF while parsing an object";
        case Syntax::EofString:
            return "EOF while parsing a string";
        case Syntax::EofValue:
            return "EOF while parsing a value";
        case Syntax::ExpectedColon:
            return "expected `:`";
        case Syntax::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Syntax::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Syntax::ExpectedIdent:
            return "expected ident";
        case Syntax::ExpectedValue:
            return "expected value";
        case Syntax::InvalidEscape:
            return "invalid escape";
        case Syntax::InvalidNumber:
            return "invalid number";
        case Syntax::NumberOutOfRange:
            return "number out of range";
        case Syntax::InvalidCodePoint:
            return "invalid unicode code point";
        case Syntax::ControlCharacter:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::KeyMustBeString:
            return "key must be a string";
        case Syntax::LoneLeadingSurrogate:
            return "lone leading surrogate in hex escape";
        case Syntax::TrailingComma:
            return "trailing comma";
        case Syntax::TrailingCharacters:
            return "trailing characters";
        case Syntax::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case Syntax::RecursionLimit:
            return "recursion limit exceeded";
    }
    return "";
}

Position position_of(std::string_view text, size_t index) {
    if (index > text.size()) index = text.size();
    size_t line_start = 0, line = 1;
    for (size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, index - line_start};
}

std::string Lexer::error_text() const {
    // An error not tied to a place in the text is returned without the suffix.
    if (!positioned_) return message_;
    Position pos = position_of(text(), error_index_);
    return message_ + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// Entered with p_ at or beyond start; bytes between them are kept but not scanned again. Without
// an escape the result is a view of the input and scratch stays untouched. With one, scratch
// collects the pieces and run marks the first byte not yet copied. For a\nb the backslash copies
// "a", escape() appends a newline, and the closing quote appends "b". The view lasts as long as
// the buffer behind it.
bool Lexer::slow_string(std::string_view& out, std::string& scratch, const char* start) {
    bool copied = false;
    const char* run = start;
    for (;;) {
        p_ = byte_scan::find_escape_or_high(p_, end_);
        if (p_ == end_) return fail(Syntax::EofString);
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            if (copied) {
                scratch.append(run, p_);
                out = scratch;
            } else {
                out = std::string_view(start, static_cast<size_t>(p_ - start));
            }
            ++p_;
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                scratch.assign(start, p_);
                copied = true;
            } else {
                scratch.append(run, p_);
            }
            ++p_;
            if (!escape(scratch)) return false;
            run = p_;
        } else if (c < 0x20) {
            ++p_;
            return fail(Syntax::ControlCharacter);
        } else {
            // Skips a whole valid sequence at once; zero means malformed or cut off. Nothing is
            // copied here, since the bytes remain part of the current run.
            size_t n = utf8_sequence_length(p_, end_);
            if (n == 0) {
                ++p_;
                return fail(Syntax::InvalidCodePoint);
            }
            p_ += n;
        }
    }
}

// Reads four hex digits, shifting in four bits each time: 00e9 gives 0xe9. With fewer than four
// bytes left, the string is reported as ended, whatever those bytes are.
bool Lexer::hex4(uint32_t& out) {
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail(Syntax::EofString);
    }
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_digit_value(*p_++);
        if (v < 0) return fail(Syntax::InvalidEscape);
        n = n << 4 | static_cast<uint32_t>(v);
    }
    out = n;
    return true;
}

// Expects the cursor just past the backslash and appends the decoded character to out as UTF-8.
bool Lexer::escape(std::string& out) {
    if (p_ == end_) return fail(Syntax::EofString);
    switch (*p_++) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail(Syntax::InvalidEscape);
    }
    uint32_t n;
    if (!hex4(n)) return false;
    // A trailing surrogate cannot come first; the leading ones are handled below, and all other
    // values are characters by themselves.
    if (n >= 0xdc00 && n <= 0xdfff) return fail(Syntax::LoneLeadingSurrogate);
    if (n < 0xd800 || n > 0xdbff) {
        append_utf8(out, n);
        return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char want : {'\\', 'u'}) {
        if (p_ == end_) return fail(Syntax::EofString);
        if (*p_++ != want) return fail(Syntax::UnexpectedEndOfHexEscape);
    }
    uint32_t n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xdc00 || n2 > 0xdfff) return fail(Syntax::LoneLeadingSurrogate);
    append_utf8(out, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
    return true;
}

// Beside the grammar check, the literal as digits x 10^exponent while it has
// at most 19 significant digits (`exact` stays true). The digit loops run on a
// local cursor, kept in a register.
struct Lexer::Digits {
    uint64_t sig = 0;
    bool overflow = false;  // the integer part does not fit 64 bits
    // 12.50 is held as sig 1250, four significant digits and exponent -2.
    int sig_digits = 0, exponent = 0;
    bool exact = true;
    bool is_float = false;
};

namespace {

// A literal without fraction or exponent as the integer it is; false when it
// takes a double (a negative one beyond int64).
bool as_integer(uint64_t sig, bool negative, Number& out) {
    if (!negative) {
        out.kind = Number::Kind::U64;
        out.u = sig;
        return true;
    }
    // "-0" is the integer zero, not negative, so it stays unsigned.
    if (sig == 0) {
        out.kind = Number::Kind::U64;
        out.u = 0;
        return true;
    }
    if (sig <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out.kind = Number::Kind::I64;
        // Negated while unsigned, where wrapping is defined. This also covers a magnitude of 2^63,
        // which becomes INT64_MIN although +2^63 does not fit int64.
        out.i = static_cast<int64_t>(0 - sig);
        return true;
    }
    return false;
}

// Digits that fit 53 bits and a power of ten within ±22 are both exact
// doubles, so one multiplication or division rounds once, correctly: the
// very double from_chars gives, at a fraction of its cost (an embedding
// reply holds hundreds of thousands of such numbers). False outside that.
bool as_exact_double(uint64_t sig, int exponent, bool negative, Number& out) {
    if (sig > (uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
    // Negative exponents divide, because 0.01 is not an exact double while 100 is: 0.25 is
    // computed as 25 / 100.
    const double v = exponent < 0 ? static_cast<double>(sig) / kExactPow10[-exponent]
                                  : static_cast<double>(sig) * kExactPow10[exponent];
    out.kind = Number::Kind::F64;
    // Negating the double keeps the sign of "-0.0", unlike the integer "-0" above.
    out.f = negative ? -v : v;
    return true;
}

}  // namespace

// Needs at least one byte at the cursor. The grammar runs first, then three conversions in order
// of cost: 42 stays an integer, 2.5 becomes 25 / 10, and what fits neither goes to float_number(),
// which rereads the literal from start.
bool Lexer::number(Number& out) {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    Digits d;
    if (!integer_part(d)) return false;
    if (p_ < end_ && *p_ == '.' && !fraction_part(d)) return false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E') && !exponent_part(d)) return false;
    if (!d.is_float && as_integer(d.sig, negative, out)) return true;
    if (d.exact && as_exact_double(d.sig, d.exponent, negative, out)) return true;
    return float_number(out, start, negative);
}

inline bool Lexer::integer_part(Digits& d) {
    if (p_ == end_) return fail(Syntax::EofValue);
    char c = *p_++;
    if (c == '0') {
        // Refuses leading zeros such as 01. A lone 0 leaves the significant digit count at zero.
        if (p_ < end_ && is_digit(*p_)) return fail_peek(Syntax::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        uint64_t sig = static_cast<uint64_t>(c - '0');
        int sig_digits = 1;
        bool overflow = false;
        const char* q = p_;
        for (; q < end_ && is_digit(*q); ++q) {
            uint64_t digit = static_cast<uint64_t>(*q - '0');
            // Tests whether sig * 10 + digit would pass UINT64_MAX before computing it. From
            // 1844674407370955161 a next digit of 5 still fits and a 6 does not. After an overflow
            // sig stays frozen while the digits are still consumed.
            if (sig > (UINT64_MAX - digit) / 10)
                overflow = true;
            else if (!overflow)
                sig = sig * 10 + digit;
            ++sig_digits;
        }
        p_ = q;
        d.sig = sig;
        d.sig_digits = sig_digits;
        d.overflow = overflow;
    } else {
        return fail(Syntax::InvalidNumber);
    }
    // Nineteen digits fit 64 bits whatever they are; twenty may not. A twenty-digit integer that
    // does fit is still taken by as_integer().
    if (d.sig_digits > 19) d.exact = false;
    // Marking an overflowed integer as a float keeps number() from using its incomplete sig.
    d.is_float = d.overflow;
    return true;
}

// At '.'.
inline bool Lexer::fraction_part(Digits& d) {
    ++p_;
    if (p_ == end_) return fail_peek(Syntax::EofValue);
    if (!is_digit(*p_)) return fail_peek(Syntax::InvalidNumber);
    const char* q = p_;
    for (; q < end_ && is_digit(*q); ++q) {
        if (d.sig_digits == 19) d.exact = false;
        if (!d.exact) continue;
        d.sig = d.sig * 10 + static_cast<uint64_t>(*q - '0');
        // Leading zeros are not significant but still lower the exponent: 0.001 ends as sig 1, one
        // digit, exponent -3.
        if (d.sig != 0) ++d.sig_digits;
        --d.exponent;
    }
    p_ = q;
    d.is_float = true;
    return true;
}

// At 'e' or 'E'.
inline bool Lexer::exponent_part(Digits& d) {
    ++p_;
    bool negative_exponent = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative_exponent = *p_++ == '-';
    if (p_ == end_) return fail(Syntax::EofValue);
    if (!is_digit(*p_++)) return fail(Syntax::InvalidNumber);
    int e = p_[-1] - '0';
    const char* q = p_;
    // The value stops growing once it passes 1000, so a long exponent cannot overflow the int, yet
    // its digits are all consumed.
    for (; q < end_ && is_digit(*q); ++q)
        if (e <= 1000) e = e * 10 + (*q - '0');
    p_ = q;
    // Added to what the fraction left: 1.5e3 has sig 15 and exponent -1 + 3 = 2, hence 1500.
    d.exponent += negative_exponent ? -e : e;
    d.is_float = true;
    return true;
}

// Expects a literal that has already passed the grammar, so a from_chars failure can only mean a
// value out of range.
bool Lexer::float_number(Number& out, const char* start, bool negative) {
    out.kind = Number::Kind::F64;
    auto r = std::from_chars(start, p_, out.f);
    if (r.ec == std::errc()) return true;
    // Out of range either way: decide by the power of ten of the leading
    // significant digit whether it overflowed (an error) or underflowed (zero).
    const char* q = start + negative;
    // For 123 this ends at 2, for 0.00123 at -3: the power of ten of the first nonzero digit.
    long magnitude = 0;
    bool seen = false;
    for (; q < p_ && is_digit(*q); ++q) {
        if (*q != '0') seen = true;
        if (seen) ++magnitude;
    }
    if (seen) {
        --magnitude;
    } else if (q < p_ && *q == '.') {
        for (++q; q < p_ && *q == '0'; ++q) --magnitude;
        --magnitude;
    }
    while (q < p_ && *q != 'e' && *q != 'E') ++q;
    long exponent = 0;
    if (q < p_) {
        ++q;
        bool neg_exp = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        for (; q < p_; ++q)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
        if (neg_exp) exponent = -exponent;
    }
    // 1e400 sums to 400 and is refused, while 1e-400 sums to -400 and becomes zero. Values out of
    // a double's range lie hundreds of powers from 1, so the sign of the sum decides.
    if (magnitude + exponent > 0) return fail(Syntax::NumberOutOfRange);
    out.f = negative ? -0.0 : 0.0;
    return true;
}

}  // namespace ormalux::json
