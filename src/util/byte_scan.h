#pragma once
// Finding the first of a few byte values sixteen bytes at a time. Cutting a
// stream into lines and a JSON text into strings, and writing strings out,
// spend most of their time in such scans; a byte at a time they cost a
// compare and a branch per byte. SSE2 is part of every x86-64 processor, the
// only one the program is built for. The two scans a relayed stream spends
// most of its time in, over long lines and long strings, also have a form
// that takes 32 bytes a step, taken where the processor has AVX2.
#include <emmintrin.h>
#include <immintrin.h>

#include <bit>
#include <cstdint>

namespace ormalux::byte_scan {

inline constexpr long kBlock = 16;
// Long runs go four blocks at a time with one branch for the four: a branch
// per block costs as much as the compares. A run of four with a stop in it
// is looked at again block by block.
inline constexpr long kRun = 4 * kBlock;

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Whether the processor has AVX2, asked once.
inline bool has_avx2() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return yes;
}
// One bit per byte of the block, the first byte lowest.
inline unsigned bytes_equal(__m128i v, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
// Bytes of 0x80 and above.
inline unsigned high_bytes(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// The first '\r' or '\n' in [p, end), or end. `non_ascii` is set when a byte
// before it is 0x80 or above (and left alone otherwise), so that a line of
// ASCII needs no other pass to be known as UTF-8.
inline const char* find_line_break(const char* p, const char* end, bool& non_ascii) {
    for (; end - p >= kRun; p += kRun) {
        const __m128i v0 = load(p), v1 = load(p + kBlock), v2 = load(p + 2 * kBlock), v3 = load(p + 3 * kBlock);
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        auto breaks = [&](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)); };
        const __m128i any = _mm_or_si128(_mm_or_si128(breaks(v0), breaks(v1)), _mm_or_si128(breaks(v2), breaks(v3)));
        if (_mm_movemask_epi8(any)) break;
        non_ascii |= high_bytes(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3))) != 0;
    }
    for (; end - p >= kBlock; p += kBlock) {
        const __m128i v = load(p);
        const unsigned breaks = bytes_equal(v, '\n') | bytes_equal(v, '\r');
        const unsigned highs = high_bytes(v);
        if (breaks) {
            non_ascii |= (highs & ((breaks & -breaks) - 1)) != 0;
            return p + std::countr_zero(breaks);
        }
        non_ascii |= highs != 0;
    }
    for (; p < end && *p != '\n' && *p != '\r'; ++p) non_ascii |= static_cast<unsigned char>(*p) >= 0x80;
    return p;
}

// The line breaks ('\r', '\n') and the bytes of 0x80 and above among the
// kRun bytes at p, one bit per byte, the first byte lowest. A reader that
// cuts many short lines takes a run's breaks from one such pair instead of
// scanning again from each line's start.
struct LineMasks {
    uint64_t breaks;
    uint64_t highs;
};
inline LineMasks line_masks(const char* p) {
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i v0 = load(p), v1 = load(p + kBlock), v2 = load(p + 2 * kBlock), v3 = load(p + 3 * kBlock);
    auto breaks = [&](__m128i v) -> uint64_t {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    auto highs = [](__m128i v) -> uint64_t { return high_bytes(v); };
    return {breaks(v0) | breaks(v1) << 16 | breaks(v2) << 32 | breaks(v3) << 48,
            highs(v0) | highs(v1) << 16 | highs(v2) << 32 | highs(v3) << 48};
}

// Passes over the whole runs from p on that hold no line break, for the
// long lines a reader of line_masks meets: the first run that may hold one
// (a byte of 0x0d or below, a superset the one compare per block tells), or
// the first point less than a run from end. `high` is set when a byte passed
// over is 0x80 or above (and left alone otherwise).
inline const char* skip_runs_without_break_sse2(const char* p, const char* end, bool& high) {
    const __m128i top = _mm_set1_epi8(0x0d);
    __m128i seen = _mm_setzero_si128();
    for (; end - p >= kRun; p += kRun) {
        const __m128i v0 = load(p), v1 = load(p + kBlock), v2 = load(p + 2 * kBlock), v3 = load(p + 3 * kBlock);
        auto low = [&](__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, top), v); };
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low(v0), low(v1)), _mm_or_si128(low(v2), low(v3))))) break;
        seen = _mm_or_si128(seen, _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3)));
    }
    high |= high_bytes(seen) != 0;
    return p;
}

// The 32 bytes at p, and those of them of 0x0d or below, for the AVX2 forms.
[[gnu::target("avx2")]] inline __m256i load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline __m256i low_bytes(__m256i v) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x0d)), v);
}

// skip_runs_without_break a run in two steps of 32 bytes.
[[gnu::target("avx2")]] inline const char* skip_runs_without_break_avx2(const char* p, const char* end, bool& high) {
    __m256i seen = _mm256_setzero_si256();
    for (; end - p >= kRun; p += kRun) {
        const __m256i v0 = load32(p), v1 = load32(p + kRun / 2);
        const __m256i lows = _mm256_or_si256(low_bytes(v0), low_bytes(v1));
        if (!_mm256_testz_si256(lows, lows)) break;
        seen = _mm256_or_si256(seen, _mm256_or_si256(v0, v1));
    }
    high |= _mm256_movemask_epi8(seen) != 0;
    return p;
}

inline const char* skip_runs_without_break(const char* p, const char* end, bool& high) {
    if (end - p < kRun) return p;
    return has_avx2() ? skip_runs_without_break_avx2(p, end, high) : skip_runs_without_break_sse2(p, end, high);
}

// The first byte of [p, end) that `marks` flags in its block (a byte mask
// of 0xff where flagged) and `stops` flags alone; or end.
template <typename Marks, typename Stops>
inline const char* find_marked(const char* p, const char* end, Marks marks, Stops stops) {
    for (; end - p >= kRun; p += kRun) {
        const __m128i any = _mm_or_si128(_mm_or_si128(marks(load(p)), marks(load(p + kBlock))),
                                         _mm_or_si128(marks(load(p + 2 * kBlock)), marks(load(p + 3 * kBlock))));
        if (_mm_movemask_epi8(any)) break;
    }
    for (; end - p >= kBlock; p += kBlock)
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(marks(load(p))))) return p + std::countr_zero(m);
    while (p < end && !stops(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first byte of [p, end) that a JSON string cannot hold as it stands: a
// control byte, '"' or '\\'; or end.
inline const char* find_escape(const char* p, const char* end) {
    const __m128i top = _mm_set1_epi8(0x1f), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    // Bytes below 0x20 as unsigned values, and the two that need a backslash.
    return find_marked(
        p, end,
        [&](__m128i v) {
            return _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, top), top),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        },
        [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

// find_escape, stopping also at bytes of 0x80 and above (where a reader
// checks the UTF-8).
inline const char* find_escape_or_high_sse2(const char* p, const char* end) {
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    // As signed bytes, the high bytes are below 0x20 too.
    return find_marked(
        p, end,
        [&](__m128i v) {
            return _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        },
        [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; });
}

// The bytes find_escape_or_high stops at among the 32 of v.
[[gnu::target("avx2")]] inline __m256i escape_or_high_bytes(__m256i v) {
    // As signed bytes, the high bytes are below 0x20 too.
    return _mm256_or_si256(
        _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
}

// find_escape_or_high 32 bytes a step; the last 31 bytes or fewer as the
// SSE2 form reads them.
[[gnu::target("avx2")]] inline const char* find_escape_or_high_avx2(const char* p, const char* end) {
    for (; end - p >= kRun; p += kRun) {
        const __m256i any =
            _mm256_or_si256(escape_or_high_bytes(load32(p)), escape_or_high_bytes(load32(p + kRun / 2)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; end - p >= kRun / 2; p += kRun / 2)
        if (const auto m = static_cast<unsigned>(_mm256_movemask_epi8(escape_or_high_bytes(load32(p)))))
            return p + std::countr_zero(m);
    return find_escape_or_high_sse2(p, end);
}

// A short text, most of a stream's, is read where it is, with no call.
inline const char* find_escape_or_high(const char* p, const char* end) {
    return end - p >= kRun && has_avx2() ? find_escape_or_high_avx2(p, end) : find_escape_or_high_sse2(p, end);
}

}  // namespace ormalux::byte_scan
