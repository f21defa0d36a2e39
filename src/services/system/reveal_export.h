#pragma once
// reveal_exported_file: shows the folder an export was written to in the
// desktop's file manager, so a finished export has a way to its file. Only
// the folder is handed over, never the file (opening a file would run its
// default handler). Only files this run's exports wrote are shown: the page
// is not trusted to name a file, and any other path would let it probe the
// disk and open folders at will.
#include <string_view>

#include "app/export_destination.h"
#include "util/result.h"

namespace ormalux::services::system {

// `path` must be an absolute path that a save dialog of this run chose as an
// export's destination, and an existing regular file; its folder is revealed.
// Errors: "path_not_absolute", "not_an_export", "path_not_found",
// "not_a_file", or "open_failed: <reason>" when no file manager could be
// started.
Status<> reveal_exported_file(const app::ExportDestinations& exports, std::string_view path);

}  // namespace ormalux::services::system
