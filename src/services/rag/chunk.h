#pragma once
// Fixed windows over a document's text: 600 scalar values every 500, so that
// neighbours share 100. Offsets count Unicode scalar values, never bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ormalux::services::rag {

inline constexpr size_t kChunkWindow = 600;
inline constexpr size_t kChunkStep = 500;

struct TextChunk {
    std::string text;  // the window's scalar values as UTF-8, unchanged
    uint32_t char_start = 0;
    uint32_t char_end = 0;  // exclusive
    bool operator==(const TextChunk&) const = default;
};

// Windows [500k, min(500k + 600, n)) until one reaches the end; none for "".
// Ill-formed UTF-8 counts as U+FFFD (extraction never yields it).
std::vector<TextChunk> chunk_text(std::string_view text);

// The same windows over a text that arrives in pieces, each well-formed
// UTF-8: a chunk comes out as soon as it is complete, so only one window is
// held whatever the text's length. The pieces joined give the chunks that
// chunk_text gives for the whole.
class ChunkStream {
public:
    // Appends the chunks that `piece` completes.
    void push(std::string_view piece, std::vector<TextChunk>& out);
    // Appends the last chunk, when the text ends after the last one given.
    void finish(std::vector<TextChunk>& out);

private:
    std::string window_;  // the scalar values from start_ on, at most 600
    size_t scalars_ = 0;  // in window_
    size_t next_ = 0;     // byte offset in window_ of the next window's start
    uint32_t start_ = 0;
    bool emitted_ = false;
};

// "search_document: " + the chunk's text, one per chunk, in order.
std::vector<std::string> document_embed_inputs(std::span<const TextChunk> chunks);

}  // namespace ormalux::services::rag
