#pragma once
// The two transcript exports of a chat session: the canonical text and the
// transcript PDF of its transcript file, written to a path the user chose.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "records/export_requests.h"
#include "records/export_results.h"
#include "services/export_renderer/transcript_doc.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// The session's messages as the chat shows them (session_versions.h): a turn
// asked again once, with the version chosen in its meta, no failed answer.
// The id and scope rules come first; a transcript that does not exist is
// "session_not_found" (an export of nothing would look like a successful
// export of the wrong session). Lines that are blank or not JSON are skipped;
// any other JSON value shown gives one message.
Result<std::vector<TranscriptLine>> build_session_transcript(const AppHandle& app, std::string_view id,
                                                             std::string_view scope);

// The message time of a transcript line: `timestampMs` when it is a
// non-negative integer, else the first 19 bytes of `createdAt` read as
// YYYY-MM-DDTHH:MM:SS UTC, else 0.
uint64_t session_message_time(const json::Value& line);

TranscriptDoc transcript_header_from_request(const records::SessionExportRequest& request,
                                             std::vector<TranscriptLine> messages);

// sessions_export_txt (`format` "txt") and sessions_export_pdf ("pdf"): the
// request's format must equal the command's exactly ("invalid_format").
Result<records::SessionExportResult> export_session(AppHandle& app, const records::SessionExportRequest& request,
                                                    std::string_view command_format,
                                                    const services::pdf::FontLibrary& fonts);

}  // namespace ormalux::services::export_renderer
