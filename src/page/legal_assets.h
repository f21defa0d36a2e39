#pragma once
// The "asset" scheme: files of the resource folder's assets/legal tree, with
// byte ranges; every other path is refused with 403 before anything is read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::page {

// The folder the scheme may read: <resource dir>/assets/legal.
std::filesystem::path legal_folder(const std::filesystem::path& resource_dir);

// The file a request names: the path of the address (a "/" followed by the
// percent-encoded absolute file path) decoded once; refused when it holds a
// NUL or a malformed escape, does not exist, or whose canonical form
// (symbolic links and ".." resolved) is not inside the canonical legal folder.
Result<std::filesystem::path> resolve_legal_file(const std::filesystem::path& resource_dir, std::string_view url_path);

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict { Whole, Partial, Unsatisfiable };
struct RangeChoice {
    RangeVerdict verdict = RangeVerdict::Whole;
    ByteRange range;
};

// Reads a "range" header for a file of `size` bytes. One range of the form
// "bytes=a-b", "bytes=a-" or "bytes=-n" is honoured; a header that is absent,
// malformed or asks for several ranges is answered with the whole file.
RangeChoice choose_range(std::optional<std::string_view> header, uint64_t size);

struct AssetResponse {
    int status = 403;
    std::string body;
    std::string content_type;
    std::optional<std::string> content_range;
};

// The whole answer to one request of the scheme.
AssetResponse serve_legal_asset(const std::filesystem::path& resource_dir, std::string_view url_path,
                                std::optional<std::string_view> range_header);

}  // namespace ormalux::page
