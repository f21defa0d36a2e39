/*
 * Cuts text into overlapping windows and prefixes them for embedding. chunk_text repairs
 * ill-formed input and hands it to a ChunkStream as one piece; text in parts goes through push
 * once per part, then finish. The stream carries its unfinished window between calls, so without
 * finish the tail of the text is lost.
 */
#include "services/rag/chunk.h"

#include "util/utf8.h"

namespace ormalux::services::rag {

std::vector<TextChunk> chunk_text(std::string_view text) {
    std::vector<TextChunk> out;
    std::string lossy;
    if (!is_valid_utf8(text)) {
        lossy = utf8_lossy(text);
        text = lossy;
    }
    ChunkStream stream;
    stream.push(text, out);
    stream.finish(out);
    return out;
}

void ChunkStream::push(std::string_view piece, std::vector<TextChunk>& out) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        // Fill the window up to 600 scalar values, noting where the value 500
        // on, the next window's first, begins.
        const char* q = p;
        for (; scalars_ < kChunkWindow && q < end; ++scalars_) {
            // Kept in bytes because erase counts bytes: if every value takes two bytes, value 500
            // begins at byte 1000.
            if (scalars_ == kChunkStep) next_ = window_.size() + static_cast<size_t>(q - p);
            q += utf8_sequence_length(q, end);
        }
        window_.append(p, q);
        p = q;
        if (scalars_ < kChunkWindow) break;
        out.push_back({window_, start_, static_cast<uint32_t>(start_ + kChunkWindow)});
        emitted_ = true;
        window_.erase(0, next_);
        scalars_ = kChunkWindow - kChunkStep;
        start_ += kChunkStep;
    }
}

// A text of 1100 values ends with window [500, 1100), leaving 100 values and no further chunk;
// with 1101 values, 101 are left and [1000, 1101) is added.
void ChunkStream::finish(std::vector<TextChunk>& out) {
    // The last full window reached the end when only its overlap is left.
    if (scalars_ > (emitted_ ? kChunkWindow - kChunkStep : 0))
        out.push_back({window_, start_, static_cast<uint32_t>(start_ + scalars_)});
    window_.clear();
    scalars_ = 0;
}

std::vector<std::string> document_embed_inputs(std::span<const TextChunk> chunks) {
    std::vector<std::string> out;
    out.reserve(chunks.size());
    for (const auto& c : chunks) out.push_back("search_document: " + c.text);
    return out;
}

}  // namespace ormalux::services::rag
