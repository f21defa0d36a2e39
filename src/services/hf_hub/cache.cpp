/*
 * Locates the hub cache, translates between repository ids and folder names, and lists or deletes
 * what the cache holds. The id and path checks are pure string tests that touch no disk. Both the
 * scan and the delete resolve the cache folder from the environment on each call, so no state is
 * kept between them. The delete validates its input before it builds a path, and writes its audit
 * record only once the folder is gone.
 */
#include "services/hf_hub/cache.h"

#include <cstdlib>

#include "services/model_store/model_ids.h"
#include "util/text.h"
#include "util/utf8.h"

namespace ormalux::services::hf_hub {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !is_valid_utf8(v)) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(v);
}

bool segment_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool valid_segment(std::string_view s) {
    if (s.empty() || s.size() > 96) return false;
    // A leading letter or digit rules out the segments "." and ".." as well as names that start
    // with a dash.
    if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= '0' && s[0] <= '9'))) return false;
    for (unsigned char c : s)
        if (!segment_char(c)) return false;
    return true;
}

Err<CacheError> fail(CacheErrorCode code, std::string msg) { return Err{CacheError{code, std::move(msg)}}; }

}  // namespace

std::optional<fs::path> hub_cache_dir() {
    // This variable names the cache folder itself, while the others name a parent: HF_HOME=/data
    // gives /data/hub, and XDG_CACHE_HOME=/data gives /data/huggingface/hub.
    if (auto cache = env_text("HF_HUB_CACHE")) return fs::path(*cache);
    if (auto home = env_text("HF_HOME")) return fs::path(*home) / "hub";
    if (auto xdg = env_text("XDG_CACHE_HOME")) return fs::path(*xdg) / "huggingface" / "hub";
    if (auto home = env_text("HOME")) return fs::path(*home) / ".cache" / "huggingface" / "hub";
    return std::nullopt;
}

bool is_valid_repo_id(std::string_view id) {
    size_t slash = id.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view owner = id.substr(0, slash), name = id.substr(slash + 1);
    // A second slash ends up in name, where segment_char refuses it, so "a/b/c" fails. The search
    // for ".." catches what the character test lets through, such as "a/b..c".
    return valid_segment(owner) && valid_segment(name) && id.find("..") == std::string_view::npos;
}

bool is_safe_repo_path(std::string_view path) {
    if (path.empty() || path.size() > 1024 || !is_valid_utf8(path)) return false;
    // The bytes are taken as unsigned: where char is signed, the bytes of a non-ASCII character
    // would be negative and fail the test against 0x20.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A leading, trailing or doubled slash produces an empty segment, so "/a", "a/" and "a//b"
        // are all refused here, absolute paths included.
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string repo_id_to_cache_dir(std::string_view repo_id) {
    std::string out = "models--";
    for (char c : repo_id) {
        if (c == '/')
            out += "--";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> cache_dir_to_repo_id(std::string_view name) {
    constexpr std::string_view prefix = "models--";
    if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    size_t sep = rest.find("--");
    if (sep == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, sep)) + "/" + std::string(rest.substr(sep + 2));
}

bool repo_dir_has_snapshots(const fs::path& repo_dir) {
    std::error_code ec;
    fs::path snapshots = repo_dir / "snapshots";
    // The error_code overloads make a missing or unreadable folder count as having no snapshots
    // instead of throwing.
    if (!fs::is_directory(snapshots, ec)) return false;
    fs::directory_iterator it(snapshots, ec);
    return !ec && it != fs::directory_iterator();
}

Result<std::vector<std::string>, CacheError> scan_hub_cache() {
    auto hub = hub_cache_dir();
    if (!hub)
        return fail(CacheErrorCode::hf_home_unresolvable, "HF_HOME not set and home directory cannot be determined");
    std::error_code ec;
    // A hub folder that does not exist yet is an empty cache, not an error. The link itself is
    // examined, so a dangling link passes this test and is reported as io when it is opened below.
    if (!fs::exists(fs::symlink_status(*hub, ec))) return std::vector<std::string>{};
    fs::directory_iterator it(*hub, ec);
    if (ec) return fail(CacheErrorCode::io, "read_dir failed: " + ec.message());
    std::vector<std::string> ids;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // A listing that fails midway ends the scan with the ids gathered so far.
        if (ec) break;
        std::string name = utf8_lossy(it->path().filename().string());
        if (name.size() < 8 || name.rfind("models--", 0) != 0) continue;
        std::error_code dec;
        // An entry whose type cannot be read is skipped like a plain file, and the scan goes on.
        if (!fs::is_directory(it->path(), dec) || !repo_dir_has_snapshots(it->path())) continue;
        if (auto id = cache_dir_to_repo_id(name)) ids.push_back(std::move(*id));
    }
    return ids;
}

Status<CacheError> delete_cached_repo(AppHandle& app, std::string_view model_id, std::string_view hf_repo_id,
                                      std::string_view display_name) {
    // The model id goes only into the audit record; the folder to delete is derived from the
    // repository id alone.
    if (!model_store::validate_model_id(model_id))
        return fail(CacheErrorCode::invalid_input, "invalid model_id: " + std::string(model_id));
    // From here on the trimmed form is used, for the folder and the record alike, while the error
    // message quotes the text as it was given.
    std::string_view repo = trim_white_space(hf_repo_id);
    if (repo.empty() || repo.find("..") != std::string_view::npos || repo.find('\\') != std::string_view::npos ||
        repo.find('/') == std::string_view::npos || !is_valid_repo_id(repo))
        return fail(CacheErrorCode::invalid_input, "invalid hf_repo_id: " + std::string(hf_repo_id));
    auto hub = hub_cache_dir();
    if (!hub) return fail(CacheErrorCode::hf_home_unresolvable, "cannot resolve HF_HOME");
    // A valid id maps to one direct child of the hub folder.
    fs::path target = *hub / repo_id_to_cache_dir(repo);
    std::error_code ec;
    // Looks at the link rather than its target, so a dangling link in this place still counts as
    // present and can be removed.
    if (!fs::exists(fs::symlink_status(target, ec))) return Err{CacheError{CacheErrorCode::not_found, ""}};
    fs::remove_all(target, ec);
    // A failure here may leave the repository partly deleted, and no audit record is sealed for
    // it.
    if (ec) return fail(CacheErrorCode::io, "remove_dir_all failed: " + ec.message());

    json::Object payload;
    payload["displayName"] = json::Value(display_name);
    payload["hfRepo"] = json::Value(repo);
    payload["modelId"] = json::Value(model_id);
    payload["timestampMs"] = json::Value(model_store::now_unix_ms());
    model_store::seal_ai_runtime_audit_event(app, "model_hf_deleted", payload, "medium", true);
    return Unit{};
}

}  // namespace ormalux::services::hf_hub
