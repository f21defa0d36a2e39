#pragma once
// The application data folder as the stores of the workspace see it.
#include <filesystem>
#include <string_view>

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

// Whether a metadata file's bytes read as what the page wrote there: UTF-8
// text of one JSON object.
bool reads_as_json_object(std::string_view bytes);

// Before a metadata file is written over: one the program cannot read (its
// bytes fail `reads_as_json_object`, or cannot be read at all) is moved aside
// as "<name>.corrupt-<ms>" first, so that nothing is lost; an absent or
// readable file stays. The error is the move's reason.
Status<> set_aside_unreadable(const std::filesystem::path& file);

}  // namespace ormalux::workspace
