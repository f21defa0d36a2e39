/*
 * Plain data types for requests and answers, each paired with a json_record overload that ties its
 * JSON keys to its members. The overloads take a json::tag of their type and stay in its
 * namespace, so argument-dependent lookup can find them. A renamed member changes nothing in the
 * JSON, whereas a changed key string does.
 */
#pragma once
// The requests of the local profile commands and the answers of the profile,
// shell-status, self-healing and session-listing commands.
#include <string>
#include <vector>

#include "records/json/record.h"
#include "util/result.h"

namespace ormalux::records {

// Read only: the password is never written back.
struct CreateLocalProfileRequest {
    std::string display_name;
    std::string password;
};
// Carries no name or id, so the request itself does not say which profile is meant.
struct VerifyLocalProfileRequest {
    std::string password;
};

// A default-constructed value is already a complete answer; the initializers are the reported
// values unless a caller sets others.
struct ShellStatus {
    uint8_t phase = 3;
    bool local_first = true;
    bool feature_code_enabled = true;
    bool auth_boundary_enabled = true;
    std::string ai_consent_version = "1.0";
};

// Starts as the report of a run that found nothing to do: no repair, a clean vault and two empty
// lists.
struct SelfHealingReport {
    bool repaired = false;
    bool audit_vault_clean = true;
    std::vector<std::string> warnings;
    std::vector<std::string> created;
};

struct SessionListEntry {
    std::string id;
    // Held as text that nothing here parses, so equality compares it byte by byte: the same
    // metadata with other spacing counts as different.
    std::string meta_raw;
    bool operator==(const SessionListEntry&) const = default;
};

constexpr auto json_record(json::tag<CreateLocalProfileRequest>) {
    using C = CreateLocalProfileRequest;
    // Both keys are registered as required, so neither has a fallback declared here.
    return json::record<C>("CreateLocalProfileRequest", json::required("displayName", &C::display_name),
                           json::required("password", &C::password));
}
constexpr auto json_record(json::tag<VerifyLocalProfileRequest>) {
    using V = VerifyLocalProfileRequest;
    return json::record<V>("VerifyLocalProfileRequest", json::required("password", &V::password));
}
// Snake-case keys, unlike the other answers.
constexpr auto json_record(json::tag<ShellStatus>) {
    using S = ShellStatus;
    return json::record<S>("ShellStatus", json::required("phase", &S::phase),
                           json::required("local_first", &S::local_first),
                           json::required("feature_code_enabled", &S::feature_code_enabled),
                           json::required("auth_boundary_enabled", &S::auth_boundary_enabled),
                           json::required("ai_consent_version", &S::ai_consent_version));
}
constexpr auto json_record(json::tag<SelfHealingReport>) {
    using R = SelfHealingReport;
    return json::record<R>("SelfHealingReport", json::required("repaired", &R::repaired),
                           json::required("auditVaultClean", &R::audit_vault_clean),
                           json::required("warnings", &R::warnings), json::required("created", &R::created));
}
constexpr auto json_record(json::tag<SessionListEntry>) {
    using E = SessionListEntry;
    return json::record<E>("SessionListEntry", json::required("id", &E::id), json::required("metaRaw", &E::meta_raw));
}

}  // namespace ormalux::records
