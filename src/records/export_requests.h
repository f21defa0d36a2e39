#pragma once
// The arguments of the transcript exports. `format` and `scope` are texts,
// checked by the commands after the read.
#include <cstdint>
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

// Argument of interaction_log_export_session.
struct InteractionLogExportRequest {
    std::string sessionId;
    std::string sessionTitle;
    uint64_t sessionCreatedMs = 0;
    std::string format;
    std::string locale;
    std::string exporterName;
    std::string destPath;
    bool operator==(const InteractionLogExportRequest&) const = default;
};
constexpr auto json_record(json::tag<InteractionLogExportRequest>) {
    using R = InteractionLogExportRequest;
    return json::record<R>("InteractionLogExportRequest", json::required("sessionId", &R::sessionId),
                           json::required("sessionTitle", &R::sessionTitle),
                           json::required("sessionCreatedMs", &R::sessionCreatedMs),
                           json::required("format", &R::format), json::required("locale", &R::locale),
                           json::required("exporterName", &R::exporterName), json::required("destPath", &R::destPath));
}

// Argument of sessions_export_txt and sessions_export_pdf.
struct SessionExportRequest {
    std::string id;
    std::string scope;
    std::string format;
    std::string locale;
    std::string exporterName;
    std::string sessionTitle;
    uint64_t sessionCreatedMs = 0;
    std::string destPath;
    bool operator==(const SessionExportRequest&) const = default;
};
constexpr auto json_record(json::tag<SessionExportRequest>) {
    using R = SessionExportRequest;
    return json::record<R>(
        "SessionExportRequest", json::required("id", &R::id), json::required("scope", &R::scope),
        json::required("format", &R::format), json::required("locale", &R::locale),
        json::required("exporterName", &R::exporterName), json::required("sessionTitle", &R::sessionTitle),
        json::required("sessionCreatedMs", &R::sessionCreatedMs), json::required("destPath", &R::destPath));
}

}  // namespace ormalux::records
