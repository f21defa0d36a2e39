/*
 * Describes the preferences twice over: as structs with typed members and as field tables that map
 * those members to JSON keys. A document is read through the outer table, which takes in the
 * nested privacy record, and is written through the same tables. Two functions supply starting
 * values, and one of them also fills in a missing privacy record during a read. A new setting
 * therefore needs a member, a table entry and, if its initial value is not the right start, a line
 * in the default function.
 */
#pragma once
// The user's shell preferences (35 keys) with the privacy filter's settings
// (9 keys) nested under `privacyFilter`. The core keeps the values exactly as
// received; only the JSON form (keys, types, integer widths) is checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"

namespace ormalux::records {

// The enabled flag, expiry and duration of a bypass are independent here: a record with the flag
// true and no expiry is read as it stands, so code that acts on a bypass has to handle that
// combination.
struct PrivacyFilterPreferences {
    std::string scrubber_model;
    uint32_t custom_pattern_count = 0;
    bool pii_bypass_enabled = false;
    std::optional<int64_t> pii_bypass_expires_at;
    std::optional<uint16_t> pii_bypass_duration_days;
    bool confirm_bypass_enabled = false;
    std::optional<int64_t> confirm_bypass_expires_at;
    std::optional<uint16_t> confirm_bypass_duration_days;
    std::string injection_guard_model;
    bool operator==(const PrivacyFilterPreferences&) const = default;
};

// The initialisers are neutral values, not the product defaults: a plain ShellPreferences{} has
// text_scale 0 and an empty locale, while default_shell_preferences() gives 100 and "en".
struct ShellPreferences {
    std::string locale;
    std::string theme_mode;
    std::string accent;
    std::string font_family;
    std::string font_size;
    // The type sets the only limit, 0 to 65535; whether a scale is usable is for the code that
    // applies it to decide.
    uint16_t text_scale = 0;
    bool dyslexia_assist = false;
    bool reduced_motion = false;
    uint16_t lockout_timeout = 0;
    bool idle_lock_screen = false;
    std::string last_active_module;
    bool focus_deck_visible = false;
    std::string chat_mode;
    std::optional<std::string> selected_local_model;
    std::optional<std::string> privacy_filter_model;
    std::optional<std::string> local_model_sync_keep_alive;
    bool local_model_sync_on_boot = false;
    std::optional<std::string> active_persona_id;
    std::vector<std::string> custom_persona_paths;
    std::optional<std::string> active_session_id;
    std::optional<std::string> active_corpus_id;
    bool rag_enabled_for_active_session = false;
    PrivacyFilterPreferences privacy_filter;
    std::string default_route_destination;
    std::string default_inference_mode;
    bool update_check_enabled = false;
    std::optional<std::string> pending_update_version;
    bool inspector_open = false;
    bool sidebar_open = false;
    std::optional<uint32_t> window_width;
    std::optional<uint32_t> window_height;
    // Signed, unlike the width and height, because a window can have negative coordinates, for
    // instance on a monitor left of the primary one.
    std::optional<int32_t> window_x;
    std::optional<int32_t> window_y;
    bool first_run_language_chosen = false;
    bool telemetry_hud_enabled = false;
    bool operator==(const ShellPreferences&) const = default;
};

// Has two callers, default_shell_preferences() and the reader for an absent privacyFilter, so a
// change here affects new documents and also older ones without that key.
PrivacyFilterPreferences privacy_filter_preferences_default();
// The preferences of a new document (not what an absent key reads as).
ShellPreferences default_shell_preferences();

// The field tables: the one description of each record's JSON form, used by
// every reader and writer. Keys 14 to 35 of the preferences are defaulted, so
// the positional form may end after its 13th element.
constexpr auto json_record(json::tag<PrivacyFilterPreferences>) {
    using P = PrivacyFilterPreferences;
    // These defaults do not reach inside a record that is present: a privacyFilter object without
    // scrubberModel lacks a required key, and the built-in model name is not filled in for it.
    return json::record<P>("PrivacyFilterPreferences", json::required("scrubberModel", &P::scrubber_model),
                           json::required("customPatternCount", &P::custom_pattern_count),
                           json::required("piiBypassEnabled", &P::pii_bypass_enabled),
                           json::optional("piiBypassExpiresAt", &P::pii_bypass_expires_at),
                           json::optional("piiBypassDurationDays", &P::pii_bypass_duration_days),
                           json::required("confirmBypassEnabled", &P::confirm_bypass_enabled),
                           json::optional("confirmBypassExpiresAt", &P::confirm_bypass_expires_at),
                           json::optional("confirmBypassDurationDays", &P::confirm_bypass_duration_days),
                           json::required("injectionGuardModel", &P::injection_guard_model));
}

constexpr auto json_record(json::tag<ShellPreferences>) {
    using S = ShellPreferences;
    // Order matters for the positional form, where chatMode is the 13th element and
    // selectedLocalModel the 14th. Add a new key at the end and as defaulted; put in the middle,
    // it would shift the later elements, and as required it would turn away documents saved before
    // it. An absent key does not get the new-document value: without sidebarOpen the result is
    // false, not true, and without defaultInferenceMode it is "", not "lens". The exception is
    // privacyFilter, which names a function for its default.
    return json::record<S>(
        "ShellPreferences", json::required("locale", &S::locale), json::required("themeMode", &S::theme_mode),
        json::required("accent", &S::accent), json::required("fontFamily", &S::font_family),
        json::required("fontSize", &S::font_size), json::required("textScale", &S::text_scale),
        json::required("dyslexiaAssist", &S::dyslexia_assist), json::required("reducedMotion", &S::reduced_motion),
        json::required("lockoutTimeout", &S::lockout_timeout), json::required("idleLockScreen", &S::idle_lock_screen),
        json::required("lastActiveModule", &S::last_active_module),
        json::required("focusDeckVisible", &S::focus_deck_visible), json::required("chatMode", &S::chat_mode),
        json::defaulted("selectedLocalModel", &S::selected_local_model),
        json::defaulted("privacyFilterModel", &S::privacy_filter_model),
        json::defaulted("localModelSyncKeepAlive", &S::local_model_sync_keep_alive),
        json::defaulted("localModelSyncOnBoot", &S::local_model_sync_on_boot),
        json::defaulted("activePersonaId", &S::active_persona_id),
        json::defaulted("customPersonaPaths", &S::custom_persona_paths),
        json::defaulted("activeSessionId", &S::active_session_id),
        json::defaulted("activeCorpusId", &S::active_corpus_id),
        json::defaulted("ragEnabledForActiveSession", &S::rag_enabled_for_active_session),
        json::defaulted("privacyFilter", &S::privacy_filter, privacy_filter_preferences_default),
        json::defaulted("defaultRouteDestination", &S::default_route_destination),
        json::defaulted("defaultInferenceMode", &S::default_inference_mode),
        json::defaulted("updateCheckEnabled", &S::update_check_enabled),
        json::defaulted("pendingUpdateVersion", &S::pending_update_version),
        json::defaulted("inspectorOpen", &S::inspector_open), json::defaulted("sidebarOpen", &S::sidebar_open),
        json::defaulted("windowWidth", &S::window_width), json::defaulted("windowHeight", &S::window_height),
        json::defaulted("windowX", &S::window_x), json::defaulted("windowY", &S::window_y),
        json::defaulted("firstRunLanguageChosen", &S::first_run_language_chosen),
        json::defaulted("telemetryHudEnabled", &S::telemetry_hud_enabled));
}

}  // namespace ormalux::records
