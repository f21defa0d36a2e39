#pragma once
// The window's own icon, the launcher's mark, compiled into the program so
// that a copy that is not installed shows it too.
#include <span>
#include <vector>

namespace ormalux::gtk {

// PNG files, smallest first (32 × 32, then larger ones for docks).
std::vector<std::span<const unsigned char>> window_icon_pngs();

}  // namespace ormalux::gtk
