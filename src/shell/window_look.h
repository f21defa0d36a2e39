#pragma once
// The window's colours before the page paints: the page's own background for
// the theme the user saved, so that a start shows no light flash and, on a
// desktop without a compositor, no light frame around a dark page.
#include <optional>
#include <string>
#include <string_view>

namespace ormalux::gtk {

// Whether the page is dark: for "system" what the desktop prefers, dark for
// every other mode (a mode the page does not offer paints its default theme).
bool page_is_dark(std::string_view theme_mode, bool desktop_prefers_dark);

// "#rrggbb": the page's background for the mode, as the page paints it.
std::string_view page_background(std::string_view theme_mode, bool desktop_prefers_dark);

// The style sheet that gives the window and its frame `background`.
std::string window_css(std::string_view background);

// The theme mode of a state as the core answered its save (the state's JSON
// text), so that the frame follows a theme changed while the window runs;
// nothing when the text holds none.
std::optional<std::string> saved_theme_mode(std::string_view saved_state);

}  // namespace ormalux::gtk
