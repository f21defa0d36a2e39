/*
 * Holds the shell state as plain structs and gives each a constexpr table or word list that maps
 * it to JSON. The JSON layer picks the table by the type inside json::tag, through
 * argument-dependent lookup in the record's namespace, so a nested member such as the consent
 * record goes through its own table. DeepFreezeState is the root, and its comparison reaches down
 * through all the nested records.
 */
#pragma once
// The shell state document and its records: consent, the local profile with
// its sign-in status, and the linked account.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/record.h"
#include "records/shell_preferences.h"
#include "util/result.h"

namespace ormalux::records {

// The table below demands that all five keys are present, not that they are true; judging whether
// the consent is complete is left to the caller.
struct ConsentCheckboxes {
    bool ai_disclosure = false;
    bool local_processing = false;
    bool external_api_redaction = false;
    bool execution_risks = false;
    bool rights_acknowledged = false;
    bool operator==(const ConsentCheckboxes&) const = default;
};

struct ConsentRecord {
    std::string version;
    std::string user_id;
    std::string accepted_at;
    std::string locale;
    std::string app_version;
    ConsentCheckboxes checkboxes;
    bool operator==(const ConsentRecord&) const = default;
};

// Tied by position to the word list in json_enum below: Offline, the third status, is "offline". A
// new status needs its word at the same place in that list.
enum class AuthStatus { SignedOut, SignedInPlaceholder, Offline, SessionExpired, ConsentRequired };

struct LinkedAccountState {
    std::string provider;
    std::string account_id;
    // None is written as null and an empty text as "", so the two stay different after a save.
    std::optional<std::string> display_email;
    std::string linked_at;
    bool operator==(const LinkedAccountState&) const = default;
};

struct LocalProfileState {
    std::string profile_id;
    std::string display_name;
    AuthStatus auth_status = AuthStatus::SignedOut;
    // A flag alone: the credential itself has no member here and so does not reach the JSON.
    bool has_local_credential = false;
    // The types do not tie this to auth_status, so code that changes one has to decide about the
    // other.
    std::optional<LinkedAccountState> linked_account;
    bool operator==(const LocalProfileState&) const = default;
};

struct DeepFreezeState {
    uint8_t schema_version = 0;
    std::string ai_consent_version;
    ShellPreferences preferences;
    // No value means that no consent is recorded, which is not equal to a record whose boxes are
    // all false.
    std::optional<ConsentRecord> consent;
    LocalProfileState profile;
    bool operator==(const DeepFreezeState&) const = default;
};

constexpr auto json_record(json::tag<ConsentCheckboxes>) {
    using C = ConsentCheckboxes;
    return json::record<C>("ConsentCheckboxes", json::required("aiDisclosure", &C::ai_disclosure),
                           json::required("localProcessing", &C::local_processing),
                           json::required("externalApiRedaction", &C::external_api_redaction),
                           json::required("executionRisks", &C::execution_risks),
                           json::required("rightsAcknowledged", &C::rights_acknowledged));
}

constexpr auto json_record(json::tag<ConsentRecord>) {
    using C = ConsentRecord;
    return json::record<C>("ConsentRecord", json::required("version", &C::version),
                           json::required("userId", &C::user_id), json::required("acceptedAt", &C::accepted_at),
                           json::required("locale", &C::locale), json::required("appVersion", &C::app_version),
                           json::required("checkboxes", &C::checkboxes));
}

constexpr auto json_enum(json::tag<AuthStatus>) {
    return json::words("signed_out", "signed_in_placeholder", "offline", "session_expired", "consent_required");
}

constexpr auto json_record(json::tag<LinkedAccountState>) {
    using L = LinkedAccountState;
    return json::record<L>(
        "LinkedAccountState", json::required("provider", &L::provider), json::required("accountId", &L::account_id),
        json::optional("displayEmail", &L::display_email), json::required("linkedAt", &L::linked_at));
}

constexpr auto json_record(json::tag<LocalProfileState>) {
    using L = LocalProfileState;
    return json::record<L>("LocalProfileState", json::required("profileId", &L::profile_id),
                           json::required("displayName", &L::display_name),
                           json::required("authStatus", &L::auth_status),
                           json::required("hasLocalCredential", &L::has_local_credential),
                           json::optional("linkedAccount", &L::linked_account));
}

constexpr auto json_record(json::tag<DeepFreezeState>) {
    using D = DeepFreezeState;
    // The order here is also the order of the array form: [1, "1.0", {preferences}, null,
    // {profile}] has no consent. Moving a line changes how such an array is read, and a new
    // required key makes files saved without it fail to read.
    return json::record<D>("DeepFreezeState", json::required("schemaVersion", &D::schema_version),
                           json::required("aiConsentVersion", &D::ai_consent_version),
                           json::required("preferences", &D::preferences), json::optional("consent", &D::consent),
                           json::required("profile", &D::profile));
}

DeepFreezeState default_deep_freeze_state();

// The file is written with json::write_indented (two-space indent, no line
// feed at the end) and read with json::from_text (errors end with " at line L
// column C"); the `state` argument is an object or a 5-element array; answers
// are written with json::write_compact.

}  // namespace ormalux::records
