#pragma once
// Brotli streams of the embedded page: compressed once when the program is
// built, decompressed again for every request.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ormalux::page {

// One brotli stream of `plain` at the highest quality.
std::string brotli_compress(std::string_view plain);

// The plain bytes of one brotli stream, read through 4,096-byte input and
// output windows; nullopt for a stream that is corrupt, truncated or followed
// by trailing bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

}  // namespace ormalux::page
