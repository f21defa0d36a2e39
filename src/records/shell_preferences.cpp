/*
 * Builds the starting values of a new preferences document; the privacy part has its own function
 * because the reader uses it too.
 */
#include "records/shell_preferences.h"

namespace ormalux::records {

PrivacyFilterPreferences privacy_filter_preferences_default() {
    PrivacyFilterPreferences p;
    p.scrubber_model = "ORMA_PII_BUILTIN_v1";
    p.injection_guard_model = "INJECTION_GUARD_OFF";
    return p;
}

ShellPreferences default_shell_preferences() {
    // Members not assigned below keep their initialisers from the struct, for example
    // dyslexia_assist false and window_width none.
    ShellPreferences s;
    s.locale = "en";
    s.theme_mode = "cold_chrome_blood";
    s.accent = "blood_red";
    s.font_family = "atkinson";
    s.font_size = "md";
    s.text_scale = 100;
    s.lockout_timeout = 10;
    s.idle_lock_screen = true;
    s.last_active_module = "command_center";
    s.focus_deck_visible = true;
    s.chat_mode = "local";
    s.privacy_filter = privacy_filter_preferences_default();
    s.default_route_destination = "local";
    s.default_inference_mode = "lens";
    s.sidebar_open = true;
    return s;
}

}  // namespace ormalux::records
