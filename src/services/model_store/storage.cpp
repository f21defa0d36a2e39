/*
 * Finds the runtime's model folder from the environment and measures free space with statvfs,
 * turning each failure into a fallback value.
 */
#include "services/model_store/storage.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "util/sys.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::model_store {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> usable_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string text(v);
    if (!is_valid_utf8(text) || is_all_white_space(text)) return std::nullopt;
    return text;
}

std::optional<uint64_t> available_at(const fs::path& p) {
    struct statvfs st {};
    if (sys::retry([&] { return ::statvfs(p.c_str(), &st); }) != 0) return std::nullopt;
    // Blocks are counted in f_frsize units; where that is 0, f_bsize stands in.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
}

}  // namespace

std::string runtime_models_folder() {
    if (auto models = usable_env("OLLAMA_MODELS")) return *models;
    if (auto home = usable_env("HOME")) {
        std::string out = *home;
        if (out.back() != '/') out += '/';
        return out + ".ollama/models";
    }
    return "unknown";
}

uint64_t free_space_bytes(std::string_view path) {
    // A NUL would cut the path short in the C call and measure another folder.
    if (path.empty() || path.find('\0') != std::string_view::npos) return 0;
    fs::path p{std::string(path)};
    for (;;) {
        std::error_code ec;
        if (fs::exists(p, ec)) return available_at(p).value_or(0);
        // Only a missing path leads on to its parent; other errors, such as denied access, end the
        // search.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return 0;
        fs::path parent = p.parent_path();
        // For "models/new" the search goes to "models" and then ".".
        if (parent.empty()) parent = ".";
        // The root is its own parent; without this test the loop would not end.
        if (parent == p) return 0;
        p = std::move(parent);
    }
}

}  // namespace ormalux::services::model_store
