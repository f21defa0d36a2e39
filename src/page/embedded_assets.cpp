/*
 * Finds a compiled-in file for a request path and decompresses it. An index of pointers into the
 * caller's entry table serves exact-key lookups, so that table must outlive the object. The path
 * search tries several keys through get and takes the content type from the key that answered, not
 * from the requested path.
 */
#include "page/embedded_assets.h"

#include <array>
#include <utility>

#include "page/brotli.h"

namespace ormalux::page {

EmbeddedPageAssets::EmbeddedPageAssets(std::span<const EmbeddedAsset> entries) : entries_(entries) {
    by_key_.reserve(entries.size());
    // emplace keeps the first entry when a key occurs twice.
    for (const EmbeddedAsset& e : entries_) by_key_.emplace(e.key, &e);
}

std::optional<std::string> EmbeddedPageAssets::get(std::string_view key) const {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return std::nullopt;
    return brotli_decompress(it->second->stored);
}

std::optional<PageFile> find_page_file(const EmbeddedPageAssets& assets, std::string_view request_path) {
    std::string_view path = request_path;
    // "//docs/" becomes "docs", and "/" becomes empty and so the page document.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string name = path.empty() ? std::string("index.html") : std::string(path);

    const std::array<std::string, 4> candidates = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                                   std::string("/index.html")};
    // An entry that fails to decode is passed over like an unknown key, so the search goes on to
    // the next candidate.
    for (const std::string& key : candidates) {
        if (auto body = assets.get(key)) return PageFile{key, std::move(*body), content_type_for(key)};
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},      {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},       {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".pdf", "application/pdf"}, {".txt", "text/plain"},
    };
    for (const auto& [ext, type] : kTypes) {
        // The comparison is case-sensitive: "a.JS" falls through to the default type.
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace ormalux::page
