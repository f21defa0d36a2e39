/*
 * Checks how text is cut into overlapping windows and how the resulting chunks become inputs for
 * embedding. Windows hold up to 600 characters and start every 500, with half-open offsets counted
 * in Unicode scalar values, not bytes. The tests work purely in memory and compare both the
 * offsets and the text of each chunk.
 */
#include <gtest/gtest.h>

#include "services/rag/chunk.h"

namespace ormalux::services::rag {
namespace {

std::string repeat(const std::string& unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

TEST(Chunking, WindowsOf600Every500) {
    struct Case {
        size_t n;
        std::vector<std::pair<uint32_t, uint32_t>> windows;
    };
    // A further window starts only when the one before has not reached the end: 600 characters
    // give one window, although 500 lies inside the text, while 601 add the window from 500 to
    // 601.
    const Case cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {600, {{0, 600}}},
        {601, {{0, 600}, {500, 601}}},
        {1100, {{0, 600}, {500, 1100}}},
        {1101, {{0, 600}, {500, 1100}, {1000, 1101}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::string text;
        // The running alphabet makes a window that is off by one character differ in its text.
        for (size_t i = 0; i < c.n; ++i) text += static_cast<char>('a' + i % 26);
        auto chunks = chunk_text(text);
        ASSERT_EQ(chunks.size(), c.windows.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].char_start, c.windows[i].first);
            EXPECT_EQ(chunks[i].char_end, c.windows[i].second);
            EXPECT_EQ(chunks[i].text, text.substr(c.windows[i].first, c.windows[i].second - c.windows[i].first));
        }
    }
}

TEST(Chunking, OffsetsCountScalarValuesNotBytes) {
    auto accented = chunk_text(repeat("é", 700));
    ASSERT_EQ(accented.size(), 2u);
    EXPECT_EQ(accented[0].text, repeat("é", 600));  // 1200 bytes
    EXPECT_EQ(accented[1].char_start, 500u);
    EXPECT_EQ(accented[1].char_end, 700u);
    // Characters 500 to 700 are 200 characters of two bytes each.
    EXPECT_EQ(accented[1].text.size(), 400u);

    // A character outside the BMP (4 bytes) counts as one.
    auto wide = chunk_text("\xF0\x9F\x98\x80" + repeat("x", 600));
    ASSERT_EQ(wide.size(), 2u);
    // The wide character takes one of the 600 places, leaving 599 for the letters.
    EXPECT_EQ(wide[0].text, "\xF0\x9F\x98\x80" + repeat("x", 599));
    EXPECT_EQ(wide[1].char_start, 500u);
    EXPECT_EQ(wide[1].char_end, 601u);
    EXPECT_EQ(wide[1].text, repeat("x", 101));
}

TEST(Chunking, NothingIsTrimmedAndBlankWindowsStay) {
    auto chunks = chunk_text(repeat(" ", 601));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].text, repeat(" ", 101));
}

TEST(Chunking, DocumentInputsCarryThePrefix) {
    std::vector<TextChunk> chunks = {{"abc", 0, 3}, {"", 3, 3}};
    auto inputs = document_embed_inputs(chunks);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], "search_document: abc");
    // The prefix has 17 bytes including its space, plus three for the text. An empty chunk keeps
    // its input, so inputs and chunks stay matched by index.
    EXPECT_EQ(inputs[0].size(), 20u);
    EXPECT_EQ(inputs[1], "search_document: ");
}

}  // namespace
}  // namespace ormalux::services::rag
