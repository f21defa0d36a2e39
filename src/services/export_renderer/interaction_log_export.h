#pragma once
// One session's turns from the interaction log (Vault B), exported as the
// canonical transcript text or the transcript PDF in the interaction-log mode.
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "records/export_requests.h"
#include "records/export_results.h"
#include "services/export_renderer/transcript_doc.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// One log line as a transcript message: its direction gives the role
// (user_to_local and user_to_api: user; local_to_user and api_to_local:
// assistant; rag_retrieval: rag, content prefixed "[RAG context]\n";
// scrubber_redaction: system); nothing for other directions, lines that are
// not JSON or lack a direction text or a non-negative integer time.
std::optional<services::export_renderer::TranscriptLine> interaction_row_to_transcript_line(std::string_view line);
std::vector<services::export_renderer::TranscriptLine> interaction_rows_to_transcript(
    const std::vector<std::string>& lines);

// The session's lines of every day of the log (up to 5000), rendered and
// written to the request's destination.
Result<records::InteractionLogExportResult> interaction_log_export_session(
    AppHandle& app, const records::InteractionLogExportRequest& request, const services::pdf::FontLibrary& fonts);

}  // namespace ormalux::services::export_renderer
