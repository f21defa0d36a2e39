/*
 * Turns a theme mode into a background colour and a colour into the GTK style sheet for the window
 * and its frame. The mode can be read out of the state's JSON text, where any shape other than the
 * expected one gives no mode.
 */
#include "shell/window_look.h"

#include "records/json/parse.h"

namespace ormalux::gtk {

namespace {
// The page's --bg of each palette (web/src/style.css).
constexpr std::string_view kDarkBackground = "#0e1014";
constexpr std::string_view kLightBackground = "#f3f4f7";
constexpr std::string_view kObsidianBackground = "#050506";
constexpr std::string_view kHighContrastBackground = "#000000";
}  // namespace

bool page_is_dark(std::string_view theme_mode, bool desktop_prefers_dark) {
    return theme_mode != "system" || desktop_prefers_dark;
}

std::string_view page_background(std::string_view theme_mode, bool desktop_prefers_dark) {
    // These two are matched first because page_is_dark is true for them too and would give them
    // #0e1014.
    if (theme_mode == "obsidian") return kObsidianBackground;
    if (theme_mode == "high_contrast") return kHighContrastBackground;
    return page_is_dark(theme_mode, desktop_prefers_dark) ? kDarkBackground : kLightBackground;
}

std::string window_css(std::string_view background) {
    const std::string bg(background);
    // Without a compositor GTK draws the client-side frame solid ("solid-csd")
    // in the theme's own light colour; it takes the page's instead.
    return "window.ormalux, window.ormalux.solid-csd { background-color: " + bg + "; border-color: " + bg +
           "; box-shadow: none; }\n"
           "window.ormalux decoration, window.ormalux.solid-csd decoration { background-color: " +
           bg + "; border-color: " + bg + "; box-shadow: none; }\n";
}

std::optional<std::string> saved_theme_mode(std::string_view saved_state) {
    auto state = json::parse(saved_state);
    if (!state || !state->is_object()) return std::nullopt;
    const json::Value* prefs = state->find("preferences");
    // A missing or non-object "preferences" leaves this null, so it ends in the same nullopt as a
    // missing mode.
    const json::Value* mode = prefs && prefs->is_object() ? prefs->find("themeMode") : nullptr;
    if (!mode || !mode->is_string()) return std::nullopt;
    // The text is not compared with the known modes; page_background gives an unknown one the dark
    // colour.
    return mode->as_string();
}

}  // namespace ormalux::gtk
