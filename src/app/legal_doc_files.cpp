/*
 * Turns a document key into a PDF name through a fixed table and joins that name to the host's
 * resource folder, so the caller's text never becomes part of the path.
 */
#include "app/legal_doc_files.h"

#include "util/utf8.h"

namespace ormalux::app {

const char* legal_doc_file(std::string_view doc) {
    struct Row {
        std::string_view key;
        const char* file;
    };
    static constexpr Row kDocs[] = {
        {"terms", "terms_of_service.pdf"},
        {"privacy_policy", "privacy_policy.pdf"},
        {"ai_disclosure", "ai_disclosure.pdf"},
        {"oss_licenses", "open_source_licenses.pdf"},
        {"about", "about.pdf"},
    };
    for (const Row& r : kDocs)
        if (r.key == doc) return r.file;
    return nullptr;
}

Result<std::string> get_legal_asset_url(const AppHandle& app, std::string_view doc) {
    const char* file = legal_doc_file(doc);
    if (!file) return err("Unknown legal doc key: " + std::string(doc));
    std::filesystem::path resources = app.resource_dir();
    // Joined to an empty folder, the result would be the relative path assets/legal/..., which
    // depends on the current directory.
    if (resources.empty()) return err("Could not resolve resource dir: the host gave no resource folder");
    std::string path = (resources / "assets" / "legal" / file).string();
    // Path names on Linux can hold arbitrary bytes, but the result is promised as text.
    if (!is_valid_utf8(path)) return err("Non-UTF8 resource path");
    return path;
}

}  // namespace ormalux::app
