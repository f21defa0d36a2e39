#include "records/json/scalar_text.h"

#include <charconv>
#include <cmath>

namespace ormalux::json {
namespace {

// Lays out the shortest scientific digits of to_chars ("d.ddde±XX") in the
// plain or scientific notation of our number text.
void layout_float(std::string& out, const char* sci, const char* end, int lo, int hi) {
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    int n = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, e);
    if (n == 1 && digits[0] == '0') e = 0;  // zero has no leading significant digit
    if (e >= lo && e <= hi) {
        if (e < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-e - 1), '0');
            out.append(digits, n);
        } else if (n <= e + 1) {
            out.append(digits, n);
            out.append(static_cast<size_t>(e + 1 - n), '0');
            out += ".0";
        } else {
            out.append(digits, e + 1);
            out += '.';
            out.append(digits + e + 1, n - e - 1);
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    append_u64(out, static_cast<uint64_t>(e < 0 ? -e : e));
}

constexpr char kHex[] = "0123456789abcdef";

// 0: copy as is; otherwise the letter of a short escape, or 'u'.
constexpr auto kEscape = [] {
    struct Table {
        char v[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
    t.v[static_cast<unsigned char>('\b')] = 'b';
    t.v[static_cast<unsigned char>('\f')] = 'f';
    t.v[static_cast<unsigned char>('\n')] = 'n';
    t.v[static_cast<unsigned char>('\r')] = 'r';
    t.v[static_cast<unsigned char>('\t')] = 't';
    t.v[static_cast<unsigned char>('"')] = '"';
    t.v[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();

}  // namespace

void append_u64(std::string& out, uint64_t v) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, int64_t v) {
    char buf[21];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_u128(std::string& out, unsigned __int128 v) {
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    out.append(p, buf + sizeof buf);
}

namespace {

// The shortest text that reads back as `v` in its own width; `lo` and `hi`
// bound the decimal exponents written without an exponent.
template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    layout_float(out, buf, r.ptr, lo, hi);
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }

std::string f64_text(double v) {
    std::string s;
    append_f64(s, v);
    return s;
}

std::string f32_text(float v) {
    std::string s;
    append_f32(s, v);
    return s;
}

void append_escaped(std::string& out, std::string_view s) {
    const char* end = s.data() + s.size();
    out += '"';
    const char* run = s.data();
    // From one byte to escape to the next, plain runs are skipped a block at a time.
    for (const char* p = byte_scan::find_escape(run, end); p < end; p = byte_scan::find_escape(run, end)) {
        const char esc = kEscape.v[static_cast<unsigned char>(*p)];
        out.append(run, p);
        out += '\\';
        if (esc == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(u, 5);
        } else {
            out += esc;
        }
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

std::string string_text(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

}  // namespace ormalux::json
