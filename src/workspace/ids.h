#pragma once
// The identifier rules of the session and persona stores. An id names a file
// in a folder, so it is checked before any path is built from it.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ormalux::workspace {

// 12 to 48 bytes of a-z, 0-9 and "_".
Status<> validate_session_id(std::string_view id);
// 1 to 32 bytes of a-z, 0-9, "_" and "-".
Status<> validate_persona_id(std::string_view id);

// `folder / name` for a name that passed an id rule, refused with
// "path_outside_folder" when an existing entry of that name resolves (through
// links) to somewhere other than inside `folder`.
Result<std::filesystem::path> path_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace ormalux::workspace
