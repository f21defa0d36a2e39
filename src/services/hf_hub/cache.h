#pragma once
// The Hugging Face hub cache: one folder for every subsystem (the model
// store's downloads and scans, the sidecar's model status), in the hub's
// standard layout:
//
//   <hub>/models--<owner>--<name>/blobs/<etag>
//                                /snapshots/<commit>/<path>  -> ../../blobs/<etag>
//                                /refs/main                  (the commit)
//
// A repository counts as present when its snapshots folder holds an entry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "records/coded_error.h"
#include "util/result.h"

namespace ormalux::services::hf_hub {

// HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// $HOME/.cache/huggingface/hub; a variable that is empty or not UTF-8 counts
// as unset. Resolved anew on every call.
std::optional<std::filesystem::path> hub_cache_dir();

// owner "/" name, each [A-Za-z0-9][A-Za-z0-9._-]* and without "..": the only
// ids that name a hub repository and map to one folder of the cache.
bool is_valid_repo_id(std::string_view repo_id);
// A repository file path the cache may hold: relative, "/"-separated
// segments that are neither empty, "." nor "..", no backslash, no NUL or
// other control character, at most 1024 bytes.
bool is_safe_repo_path(std::string_view path);

// "models--" + the id with "/" replaced by "--".
std::string repo_id_to_cache_dir(std::string_view repo_id);
// models--acme--tiny--llm gives acme/tiny--llm: split at the first "--" only,
// since a repository name may itself hold "--". None for other names.
std::optional<std::string> cache_dir_to_repo_id(std::string_view folder_name);
// <repo_dir>/snapshots is a folder (links followed) with at least one entry.
bool repo_dir_has_snapshots(const std::filesystem::path& repo_dir);

// The errors of the scan and the delete: {"code","msg"}, {"code"} for not_found.
enum class CacheErrorCode { hf_home_unresolvable, io, invalid_input, not_found };
constexpr auto json_enum(json::tag<CacheErrorCode>) {
    return json::words("hf_home_unresolvable", "io", "invalid_input", "not_found");
}
constexpr CacheErrorCode json_alone_code(json::tag<CacheErrorCode>) { return CacheErrorCode::not_found; }
using CacheError = CodedError<CacheErrorCode>;

// The repository ids present, in listing order.
Result<std::vector<std::string>, CacheError> scan_hub_cache();

// Removes models--<owner>--<name> with everything in it (links removed, never
// followed) and seals "model_hf_deleted".
Status<CacheError> delete_cached_repo(AppHandle& app, std::string_view model_id, std::string_view hf_repo_id,
                                      std::string_view display_name);

}  // namespace ormalux::services::hf_hub
