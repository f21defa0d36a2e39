#pragma once
// The application data folder as the stores of the workspace see it.
#include <filesystem>

#include "app/app_handle.h"
#include "util/result.h"

namespace ormalux::workspace {

// The host's data folder, or "Failed to resolve app data directory: {}" when
// the host could not name one.
Result<std::filesystem::path> app_data_dir(const AppHandle& app);

// Renames `from` to `to` unless `to` exists; the error is the OS reason.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether something exists at `path` (a dangling link counts).
bool entry_exists(const std::filesystem::path& path);

}  // namespace ormalux::workspace
