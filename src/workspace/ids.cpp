/*
 * Checks ids by length and then by character, and builds paths that must stay directly inside one
 * folder. Callers validate the id first, because path_in_folder does not inspect the name itself.
 */
#include "workspace/ids.h"

#include <system_error>

namespace ormalux::workspace {
namespace fs = std::filesystem;

namespace {

bool has_forbidden_chars(std::string_view id) {
    return id.find_first_of("/\\:") != std::string_view::npos || id.find("..") != std::string_view::npos;
}

bool is_lower_alnum_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

Status<> check_id(std::string_view id, size_t min_len, size_t max_len, bool allow_hyphen) {
    if (id.size() < min_len || id.size() > max_len) return err("invalid_id_length");
    // The loop below would refuse these too; testing them first decides the error. "a..b" gives
    // invalid_id_chars, while "a.b" gives invalid_id_format.
    if (has_forbidden_chars(id)) return err("invalid_id_chars");
    for (char c : id) {
        if (!is_lower_alnum_or_underscore(c) && !(allow_hyphen && c == '-')) return err("invalid_id_format");
    }
    return ok_status();
}

}  // namespace

Status<> validate_session_id(std::string_view id) { return check_id(id, 12, 48, false); }

Status<> validate_persona_id(std::string_view id) { return check_id(id, 1, 32, true); }

Result<fs::path> path_in_folder(const fs::path& folder, std::string_view name) {
    fs::path target = folder / fs::path(std::string(name));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing here.
    if (!fs::exists(fs::symlink_status(target, ec))) return target;
    fs::path real_target = fs::canonical(target, ec);
    if (ec) return target;  // a dangling link: whatever opens it fails on its own
    // The folder is resolved as well, so one that is itself reached through a link still matches.
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec || real_target.parent_path() != real_folder) return err("path_outside_folder");
    return target;
}

}  // namespace ormalux::workspace
