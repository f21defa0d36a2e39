#pragma once
// Moving a file without ever replacing one that is already at the target.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ormalux::vault {

// Renames `from` to `to`; fails with the OS reason ("File exists" when `to`
// exists) instead of replacing it.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ormalux::vault

namespace ormalux::vault {

// Writes a new file whole (temporary file, fsync, no-replace rename); fails
// when `path` already exists, leaving it untouched.
Status<> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ormalux::vault
