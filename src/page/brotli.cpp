/*
 * Wraps the brotli library for whole buffers: compression in a single call, decompression as a
 * streaming loop, since the plain size is not known beforehand. Failure shows as an empty string
 * from the first and as nullopt from the second.
 */
#include "page/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <memory>

namespace ormalux::page {

std::string brotli_compress(std::string_view plain) {
    size_t bound = BrotliEncoderMaxCompressedSize(plain.size());
    // The library reports 0 when the bound does not fit a size_t.
    if (bound == 0) bound = plain.size() + 1024;
    std::string out(bound, '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(out_size);
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
    constexpr size_t kWindow = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string plain;
    uint8_t window[kWindow];
    size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        size_t chunk = std::min(kWindow, stored.size() - offset);
        const uint8_t* next_in = stored.data() + offset;
        size_t avail_in = chunk;
        // The output window is emptied until the decoder stops asking for room; only then is more
        // input offered.
        do {
            uint8_t* next_out = window;
            size_t avail_out = kWindow;
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            plain.append(reinterpret_cast<const char*>(window), kWindow - avail_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Only consumed bytes count. A stream of 5,000 bytes is offered as 4,096 and then 904;
        // bytes left over after the stream's end keep offset below the size, which the check after
        // the loop detects.
        offset += chunk - avail_in;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
        // Needs more input: a stream that ends early is truncated.
        if (offset >= stored.size()) return std::nullopt;
    }
    if (offset != stored.size()) return std::nullopt;
    return plain;
}

}  // namespace ormalux::page
