#pragma once
// The text forms shared by every writer and by the "found" part of reader
// errors: number text and quoted string text.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/byte_scan.h"

namespace ormalux::json {

// Decimal digits, "-" before negatives.
void append_u64(std::string& out, uint64_t v);
void append_i64(std::string& out, int64_t v);
void append_u128(std::string& out, unsigned __int128 v);

// Shortest digits that read back to the same value of the width; plain
// notation when the leading digit's power of ten e is within -5..15 (f64) or
// -6..12 (f32), else d[.ddd]e±X. NaN and infinities are written "null".
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string f64_text(double v);
std::string f32_text(float v);

// Whether `s` goes between quotes as it stands, with nothing to escape.
inline bool is_plain_text(std::string_view s) {
    return byte_scan::find_escape(s.data(), s.data() + s.size()) == s.data() + s.size();
}

// append_quoted for text that has something to escape.
void append_escaped(std::string& out, std::string_view s);

// The string between double quotes; escapes only `"`, `\`, and characters
// below U+0020 (\b \f \n \r \t or \u00xx). Everything else is copied as is.
// The usual text, with nothing to escape, is written here, in the caller.
inline void append_quoted(std::string& out, std::string_view s) {
    if (!is_plain_text(s)) return append_escaped(out, s);
    // Room for the members that usually follow a long text, so that a
    // record's closing bytes do not copy the text again.
    if (const size_t need = out.size() + s.size() + 2; need > out.capacity()) out.reserve(need + 64);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
}
std::string string_text(std::string_view s);

}  // namespace ormalux::json
