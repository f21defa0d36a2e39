#include "services/rag/chunk.h"

#include "util/utf8.h"

namespace ormalux::services::rag {

std::vector<TextChunk> chunk_text(std::string_view text) {
    std::vector<TextChunk> out;
    if (text.empty()) return out;
    std::string lossy;
    if (!is_valid_utf8(text)) {
        lossy = utf8_lossy(text);
        text = lossy;
    }
    // One walk per window from its start: 600 scalar values to its end,
    // noting where the next window (500 on) starts. No per-character table.
    const char* const base = text.data();
    const char* const end = base + text.size();
    const char* window = base;
    for (size_t start = 0;; start += kChunkStep) {
        const char* q = window;
        const char* next = nullptr;
        size_t k = 0;
        for (; k < kChunkWindow && q < end; ++k) {
            if (k == kChunkStep) next = q;
            q += utf8_sequence_length(q, end);
        }
        out.push_back({std::string(window, q), static_cast<uint32_t>(start), static_cast<uint32_t>(start + k)});
        // The window reached the end of the text: start + 600 >= n.
        if (q == end) break;
        window = next;
    }
    return out;
}

std::vector<std::string> document_embed_inputs(std::span<const TextChunk> chunks) {
    std::vector<std::string> out;
    out.reserve(chunks.size());
    for (const auto& c : chunks) out.push_back("search_document: " + c.text);
    return out;
}

}  // namespace ormalux::services::rag
