#pragma once
// Where the window may stand: inside the work area of a monitor (the screen
// less panels and docks), so that a saved place from a monitor that is gone
// or a resize never leaves it out of reach.
#include <vector>

namespace ormalux::gtk {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// `window` moved (and shrunk where it is larger) into the work area it
// overlaps most, or into the first one (the primary monitor's) when it
// overlaps none. Unchanged when there is no work area.
Rect clamp_to_work_areas(Rect window, const std::vector<Rect>& areas);

// A window of `width` × `height` centred in `area`, clamped into it.
Rect centred_in(const Rect& area, int width, int height);

}  // namespace ormalux::gtk
