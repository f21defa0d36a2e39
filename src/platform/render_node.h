#pragma once
// Whether the machine has a GPU that programs can render with.
#include <filesystem>

namespace ormalux::platform {

// True when `dri_dir` holds a DRM render node ("renderD128", ...), the device
// through which a GPU renders for unprivileged programs. Without one, OpenGL
// is software rendering only. A missing or unreadable folder counts as none.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace ormalux::platform
