#pragma once
// Writing an export's bytes to the file the user chose.
#include <string_view>

#include "app/app_handle.h"
#include "util/result.h"

namespace ormalux::commands {

// The bytes replace the destination whole (temporary file beside it, fsync,
// rename), so a failed export never leaves a torn file behind. The error is
// the reason alone; callers add their own prefix.
Status<> write_destination(AppHandle& app, std::string_view dest_path, std::string_view bytes);

}  // namespace ormalux::commands
