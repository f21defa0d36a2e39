/*
 * Picks the work area that shares the most surface with a window, then shrinks and shifts the
 * window into it; centring ends in the same fitting step.
 */
#include "shell/window_geometry.h"

#include <algorithm>

namespace ormalux::gtk {

namespace {

long overlap(const Rect& a, const Rect& b) {
    long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Each side is tested alone, since two negative gaps, -10 and -20, would multiply to 200.
    return w > 0 && h > 0 ? w * h : 0;
}

Rect fit(Rect w, const Rect& area) {
    w.width = std::min(w.width, area.width);
    w.height = std::min(w.height, area.height);
    // The size is cut first, or the upper bound could fall below the lower, which std::clamp
    // forbids.
    w.x = std::clamp(w.x, area.x, area.x + area.width - w.width);
    w.y = std::clamp(w.y, area.y, area.y + area.height - w.height);
    return w;
}

}  // namespace

Rect clamp_to_work_areas(Rect window, const std::vector<Rect>& areas) {
    if (areas.empty()) return window;
    const Rect* best = &areas.front();
    long best_overlap = 0;
    for (const Rect& a : areas) {
        if (long o = overlap(window, a); o > best_overlap) {
            best_overlap = o;
            best = &a;
        }
    }
    return fit(window, *best);
}

Rect centred_in(const Rect& area, int width, int height) {
    return fit({area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height}, area);
}

}  // namespace ormalux::gtk
