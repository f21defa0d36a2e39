#pragma once
// The per-user data folder: $XDG_DATA_HOME/com.tellwrightsystems.ormalux, by
// default ~/.local/share/com.tellwrightsystems.ormalux. One resolver for every
// subsystem.
#include <filesystem>

#include "util/result.h"

namespace ormalux {

inline constexpr const char* kBundleIdentifier = "com.tellwrightsystems.ormalux";

// The data root, or an error when neither XDG_DATA_HOME nor HOME names a folder.
Result<std::filesystem::path> resolve_data_root();

// The per-user cache folder: $XDG_CACHE_HOME/com.tellwrightsystems.ormalux,
// by default ~/.cache/com.tellwrightsystems.ormalux; what lies there can be
// made again.
Result<std::filesystem::path> resolve_cache_root();

// Makes every later resolve_data_root() answer `root` (tools and tests with a
// data folder of their own); an empty path restores the normal resolution.
void override_data_root(const std::filesystem::path& root);

}  // namespace ormalux
