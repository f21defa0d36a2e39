#pragma once
// reveal_exported_file: shows the folder an export was written to in the
// desktop's file manager, so a finished export has a way to its file. Only
// the folder is handed over, never the file (opening a file would run its
// default handler).
#include <string_view>

#include "util/result.h"

namespace ormalux::services::system {

// `path` must be an absolute path of an existing regular file; its folder is
// revealed. Errors: "path_not_absolute", "path_not_found", "not_a_file", or
// "open_failed: <reason>" when no file manager could be started.
Status<> reveal_exported_file(std::string_view path);

}  // namespace ormalux::services::system
