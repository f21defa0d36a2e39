/*
 * Exports one session of the interaction log as a text or PDF transcript. The raw log lines are
 * read, each is turned into a transcript line or dropped, and the resulting document is rendered
 * in memory before anything is written to the destination. A failure in reading or rendering
 * therefore returns before the write is attempted.
 */
#include "services/export_renderer/interaction_log_export.h"

#include "app/export_destination.h"
#include "interaction_log/interaction_log.h"
#include "records/json/parse.h"
#include "services/export_renderer/transcript.h"

namespace ormalux::services::export_renderer {

using services::export_renderer::TranscriptDoc;
using services::export_renderer::TranscriptLine;

namespace {

// Both the local and the provider directions map to the same two speakers. A direction not listed
// gives no role, and the caller then drops the row.
std::optional<std::string> role_of(std::string_view direction) {
    if (direction == "user_to_local" || direction == "user_to_api") return "user";
    if (direction == "local_to_user" || direction == "api_to_local") return "assistant";
    if (direction == "rag_retrieval") return "rag";
    if (direction == "scrubber_redaction") return "system";
    return std::nullopt;
}

// Only "txt" and "pdf" are accepted after lower-casing, and no character
// outside ASCII lower-cases to one of their letters, so ASCII lower-casing
// decides exactly as full Unicode lower-casing does.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// A row needs valid JSON, a known direction and an unsigned timestamp, or it is dropped. Model
// name and content are optional and leave their fields as they were when missing or of another
// type.
std::optional<TranscriptLine> interaction_row_to_transcript_line(std::string_view line) {
    auto value = json::parse(line);
    if (!value) return std::nullopt;
    const json::Value* direction = value->find("direction");
    const json::Value* time = value->find("timestampMs");
    if (!direction || !direction->is_string()) return std::nullopt;
    if (!time || time->kind() != json::Value::Kind::U64) return std::nullopt;
    auto role = role_of(direction->as_string());
    if (!role) return std::nullopt;
    TranscriptLine m;
    m.role = *role;
    m.timestamp_ms = time->as_u64();
    const json::Value* model = value->find("model");
    if (model && model->is_object()) {
        if (const json::Value* name = model->find("name"); name && name->is_string() && !name->as_string().empty()) {
            m.model_name = name->as_string();
        }
    }
    // A row that went to or came from a provider left this computer: the
    // introduction names the provider (the page writes its id as the
    // model's version) instead of saying nothing was sent.
    if (direction->as_string() == "user_to_api" || direction->as_string() == "api_to_local") {
        const json::Value* provider = model && model->is_object() ? model->find("version") : nullptr;
        // The field is set even when no provider id is found; the empty string then still marks
        // the row as external.
        m.external_provider = provider && provider->is_string() ? provider->as_string() : "";
    }
    if (const json::Value* content = value->find("content"); content && content->is_string()) {
        m.content = content->as_string();
    }
    // Done after the content is read, so the label stands in front of it, and stands alone when
    // there is none.
    if (m.role == "rag") m.content = "[RAG context]\n" + m.content;
    return m;
}

// Keeps the order of the log; unusable rows vanish without an error.
std::vector<TranscriptLine> interaction_rows_to_transcript(const std::vector<std::string>& lines) {
    std::vector<TranscriptLine> out;
    for (const std::string& line : lines)
        if (auto m = interaction_row_to_transcript_line(line)) out.push_back(std::move(*m));
    return out;
}

Result<records::InteractionLogExportResult> interaction_log_export_session(
    AppHandle& app, const records::InteractionLogExportRequest& request, const services::pdf::FontLibrary& fonts) {
    std::string format = lower_ascii(request.format);
    // Checked before the log is read, so a wrong format costs no file access.
    if (format != "txt" && format != "pdf") return err("invalid_format");
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> lines, ormalux::interaction_log::interaction_log_read_session(
                                                              app.data_dir(), request.session_id, std::nullopt));
    TranscriptDoc doc;
    doc.session_id = request.session_id;
    doc.title = request.session_title;
    doc.locale = request.locale;
    doc.exporter_name = request.exporter_name;
    doc.created_ms = request.session_created_ms;
    doc.messages = interaction_rows_to_transcript(lines);
    doc.interaction_log = true;
    std::string bytes;
    if (format == "pdf") {
        ORMA_ASSIGN_OR_RETURN(bytes, services::export_renderer::render_transcript_pdf(doc, fonts));
    } else {
        bytes = services::export_renderer::render_transcript_txt(doc);
    }
    ORMA_TRY_WITH(app::write_export_file(app, request.dest_path, bytes), "Failed to write export file: ");
    // The format is the lower-cased one, so a request for "PDF" reports "pdf". The last figure
    // counts log lines read, not messages shown: with 10 lines of which 2 were dropped, it is 10.
    return records::InteractionLogExportResult{format, bytes.size(), static_cast<uint32_t>(lines.size())};
}

}  // namespace ormalux::services::export_renderer
