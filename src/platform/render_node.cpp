/*
 * Goes by entry names alone and opens no device; the walk ends at the first match or the first
 * error.
 */
#include "platform/render_node.h"

#include <string>

namespace ormalux::platform {

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace ormalux::platform
