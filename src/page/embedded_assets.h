#pragma once
// The page's files, compiled into the program as brotli streams, and the way a
// request path of the page's origin finds one of them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ormalux::page {

// One compiled-in file: its absolute key ("/index.html") and its stream.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const unsigned char> stored;
};

class EmbeddedPageAssets {
public:
    explicit EmbeddedPageAssets(std::span<const EmbeddedAsset> entries);

    // The plain bytes of `key`; nullopt when the key is unknown or its stream
    // does not decode. Decompresses anew on every call and keeps no state.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    std::span<const EmbeddedAsset> entries_;
    std::unordered_map<std::string_view, const EmbeddedAsset*> by_key_;
};

struct PageFile {
    std::string key;  // the entry that answered
    std::string body;
    std::string_view content_type;
};

// The file answered for a request path of the page's origin: one trailing "/"
// removed, an empty path read as "index.html", then the path itself, the path
// with ".html", the path with "/index.html" and finally "index.html". nullopt
// only when not even the page document is there.
std::optional<PageFile> find_page_file(const EmbeddedPageAssets& assets, std::string_view request_path);

// "text/html", "text/javascript", "text/css" and a few more by extension;
// "application/octet-stream" otherwise.
std::string_view content_type_for(std::string_view path);

}  // namespace ormalux::page
