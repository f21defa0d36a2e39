// The block-at-a-time scans against the byte loop they replace: every
// stopping byte at every offset of a run of blocks, of a block and of the tail, with plain bytes
// on both sides that sit next to the stopping values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/byte_scan.h"

namespace ormalux {
namespace {

const char* byte_loop(const char* p, const char* end, bool (*stops)(unsigned char)) {
    while (p < end && !stops(static_cast<unsigned char>(*p))) ++p;
    return p;
}

bool line_break(unsigned char c) { return c == '\n' || c == '\r'; }
bool escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
bool escape_or_high(unsigned char c) { return escape(c) || c >= 0x80; }

// The line break scan also tells whether a byte before the break is high;
// checked here against the bytes it passed over.
const char* line_break_checking_high(const char* p, const char* end) {
    bool high = false;
    const char* found = byte_scan::find_line_break(p, end, high);
    bool expected = false;
    for (const char* q = p; q < found; ++q) expected |= static_cast<unsigned char>(*q) >= 0x80;
    EXPECT_EQ(high, expected) << "high byte flag over " << (found - p) << " bytes";
    return found;
}

TEST(ByteScan, FindsTheFirstStopAtEveryOffsetAsTheByteLoopDoes) {
    struct Case {
        const char* name;
        const char* (*scan)(const char*, const char*);
        bool (*stops)(unsigned char);
    };
    std::vector<Case> cases = {{"line break", &line_break_checking_high, &line_break},
                               {"escape", &byte_scan::find_escape, &escape},
                               {"escape or high", &byte_scan::find_escape_or_high, &escape_or_high},
                               {"escape or high, SSE2", &byte_scan::find_escape_or_high_sse2, &escape_or_high}};
    // Where the processor has it, the AVX2 form too (the one the others then take).
    if (byte_scan::has_avx2())
        cases.push_back({"escape or high, AVX2", &byte_scan::find_escape_or_high_avx2, &escape_or_high});
    // Neighbours of the stopping values, which a borrow or a carry could mistake for them.
    const std::string fillers = " !#[]^_`a~\x7f\x0b\x0e\x1f\x20\x21\x80\xff";
    for (const Case& c : cases) {
        for (int stop = 0; stop < 256; ++stop) {
            for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 32u, 33u, 47u, 64u, 65u, 130u}) {
                for (size_t at = 0; at <= length; ++at) {
                    for (char filler : fillers) {
                        if (c.stops(static_cast<unsigned char>(filler))) continue;
                        std::string text(length, filler);
                        if (at < length) text[at] = static_cast<char>(stop);
                        // A second stop after the first must not move the answer.
                        if (at + 1 < length) text[at + 1] = '\n';
                        const char* b = text.data();
                        const char* e = b + text.size();
                        ASSERT_EQ(c.scan(b, e) - b, byte_loop(b, e, c.stops) - b)
                            << c.name << " stop " << stop << " at " << at << " of " << length << " filler "
                            << static_cast<int>(filler);
                    }
                }
            }
        }
    }
}

// The line masks of a run, and the skip over runs without a break, against
// the bytes themselves: a line break or a high byte at every offset of one
// run and of the runs after it.
TEST(ByteScan, LineMasksAndTheSkipOverRunsWithoutABreakTellTheBytes) {
    constexpr size_t run = byte_scan::kRun;
    struct Skip {
        const char* name;
        const char* (*skip)(const char*, const char*, bool&);
    };
    std::vector<Skip> skips = {{"dispatched", &byte_scan::skip_runs_without_break},
                               {"SSE2", &byte_scan::skip_runs_without_break_sse2}};
    if (byte_scan::has_avx2()) skips.push_back({"AVX2", &byte_scan::skip_runs_without_break_avx2});
    for (int stop = 0; stop < 256; ++stop) {
        for (size_t at = 0; at < 3 * run; ++at) {
            std::string text(3 * run + 5, 'a');
            text[at] = static_cast<char>(stop);
            const char* b = text.data();
            const auto masks = byte_scan::line_masks(b + at / run * run);
            const uint64_t bit = uint64_t{1} << (at % run);
            EXPECT_EQ((masks.breaks & bit) != 0, line_break(static_cast<unsigned char>(stop))) << stop << " at " << at;
            EXPECT_EQ((masks.highs & bit) != 0, stop >= 0x80) << stop << " at " << at;
            EXPECT_EQ(masks.breaks & ~bit, 0u);
            EXPECT_EQ(masks.highs & ~bit, 0u);
            // The skip stops at the run that may hold a break, or with less
            // than a run left; the runs before it hold none. Each form.
            for (const Skip& skip : skips) {
                bool high = false;
                const size_t to = static_cast<size_t>(skip.skip(b, b + text.size(), high) - b);
                const bool low = stop <= 0x0d;
                EXPECT_EQ(to, low ? at / run * run : text.size() / run * run)
                    << skip.name << " " << stop << " at " << at;
                EXPECT_EQ(high, stop >= 0x80 && at < to) << skip.name << " " << stop << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace ormalux
