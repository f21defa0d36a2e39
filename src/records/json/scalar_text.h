#pragma once
// The text forms shared by every writer and by the "found" part of reader
// errors: number text and quoted string text.
#include <cstdint>
#include <string>
#include <string_view>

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

// The string between double quotes; escapes only `"`, `\`, and characters
// below U+0020 (\b \f \n \r \t or \u00xx). Everything else is copied as is.
void append_quoted(std::string& out, std::string_view s);
std::string string_text(std::string_view s);

}  // namespace ormalux::json
