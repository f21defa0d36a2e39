#pragma once
// Finding the first of a few byte values eight bytes at a time. Cutting a
// stream into lines and a JSON text into strings spends most of its time in
// such scans; a byte at a time they cost a compare and a branch per byte.
#include <bit>
#include <cstdint>
#include <cstring>

namespace ormalux::byte_scan {

static_assert(std::endian::native == std::endian::little, "the first marked byte is the lowest-order one");

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
// The high bit of each byte of `w` that is zero. Exact for the lowest such
// byte; a byte above it may be marked falsely, which the callers never read.
constexpr uint64_t zero_bytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
// The high bit of each byte equal to `c` (same exactness).
constexpr uint64_t bytes_equal(uint64_t w, unsigned char c) { return zero_bytes(w ^ (kOnes * c)); }
// The high bit of each byte below `n` (n <= 0x80; same exactness).
constexpr uint64_t bytes_below(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighs; }
// The address of the lowest marked byte of the word loaded from `p`.
inline const char* first_marked(const char* p, uint64_t marks) { return p + (std::countr_zero(marks) >> 3); }

// The first '\r' or '\n' in [p, end), or end.
inline const char* find_line_break(const char* p, const char* end) {
    for (; end - p >= 8; p += 8) {
        const uint64_t w = load(p);
        if (const uint64_t marks = bytes_equal(w, '\n') | bytes_equal(w, '\r')) return first_marked(p, marks);
    }
    while (p < end && *p != '\n' && *p != '\r') ++p;
    return p;
}

}  // namespace ormalux::byte_scan
