/*
 * Defines the argument records of two transcript exports and the tables that map camelCase JSON
 * keys to their members. Every key in both tables is required, so a caller with no title or
 * exporter name sends an empty text instead of leaving the key out. The session is "sessionId" in
 * the first record and "id" in the second, and the second alone has a scope.
 */
#pragma once
// The arguments of the transcript exports. `format` and `scope` are texts,
// checked by the commands after the read.
#include <cstdint>
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

// Argument of interaction_log_export_session.
struct InteractionLogExportRequest {
    std::string session_id;
    std::string session_title;
    // Unsigned, so a negative number does not fit; 0 is also what a default-made request holds.
    uint64_t session_created_ms = 0;
    std::string format;
    std::string locale;
    std::string exporter_name;
    std::string dest_path;
    bool operator==(const InteractionLogExportRequest&) const = default;
};
constexpr auto json_record(json::tag<InteractionLogExportRequest>) {
    using R = InteractionLogExportRequest;
    return json::record<R>(
        "InteractionLogExportRequest", json::required("sessionId", &R::session_id),
        json::required("sessionTitle", &R::session_title), json::required("sessionCreatedMs", &R::session_created_ms),
        json::required("format", &R::format), json::required("locale", &R::locale),
        json::required("exporterName", &R::exporter_name), json::required("destPath", &R::dest_path));
}

// Argument of sessions_export_txt and sessions_export_pdf.
struct SessionExportRequest {
    std::string id;
    std::string scope;
    std::string format;
    std::string locale;
    std::string exporter_name;
    std::string session_title;
    uint64_t session_created_ms = 0;
    std::string dest_path;
    bool operator==(const SessionExportRequest&) const = default;
};
constexpr auto json_record(json::tag<SessionExportRequest>) {
    using R = SessionExportRequest;
    // Most members are texts, so a key paired with the wrong member would still compile and
    // silently exchange two values.
    return json::record<R>(
        "SessionExportRequest", json::required("id", &R::id), json::required("scope", &R::scope),
        json::required("format", &R::format), json::required("locale", &R::locale),
        json::required("exporterName", &R::exporter_name), json::required("sessionTitle", &R::session_title),
        json::required("sessionCreatedMs", &R::session_created_ms), json::required("destPath", &R::dest_path));
}

}  // namespace ormalux::records
