/*
 * Builds the transcript of one chat session from its JSON-lines file and writes it out as PDF or
 * plain text. export_session checks the format, lets build_session_transcript read and select the
 * lines, joins them with the request's header data in a TranscriptDoc, renders that and hands the
 * bytes to the destination writer. The writer is reached only when reading and rendering have both
 * succeeded. Which lines are kept depends on the versions chosen in the session's meta file, while
 * gaps inside a single line are filled with defaults instead of failing the export.
 */
#include "services/export_renderer/session_exports.h"

#include <charconv>
#include <system_error>

#include "app/export_destination.h"
#include "records/json/parse.h"
#include "services/export_renderer/session_versions.h"
#include "services/export_renderer/transcript.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/text.h"
#include "util/utf8.h"
#include "workspace/ids.h"
#include "workspace/session_store.h"

namespace ormalux::services::export_renderer {

namespace fs = std::filesystem;
using services::export_renderer::render_transcript_pdf;
using services::export_renderer::render_transcript_txt;

namespace {

// A decimal number filling the whole piece; a leading "+" (or "-" where
// signed) is allowed.
template <class T>
std::optional<T> whole_number(std::string_view s) {
    // std::from_chars accepts a minus for signed types but never a plus, so the plus is taken off
    // here. "+7" gives 7; "7x" gives nothing, because parsing stops before the end, and so does a
    // number too large for T.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads the digits at the fixed positions of YYYY-MM-DDTHH:MM:SS and answers milliseconds since
// 1970, or 0 when a part is not a number. The separators are not checked, and what follows the
// 19th character is ignored, so the time counts as UTC: "1970-01-02T00:00:01Z" is 86401 seconds
// and gives 86401000.
uint64_t created_at_time(std::string_view text) {
    if (text.size() < 19) return 0;
    auto year = whole_number<int64_t>(text.substr(0, 4));
    auto month = whole_number<uint32_t>(text.substr(5, 2));
    auto day = whole_number<uint32_t>(text.substr(8, 2));
    auto hour = whole_number<uint32_t>(text.substr(11, 2));
    auto minute = whole_number<uint32_t>(text.substr(14, 2));
    auto second = whole_number<uint32_t>(text.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return 0;
    int64_t seconds =
        days_from_civil(*year, *month, *day) * 86400 + int64_t{*hour} * 3600 + int64_t{*minute} * 60 + int64_t{*second};
    // A time at or before the start of 1970 becomes 0, the same as an unknown one. The test also
    // keeps a negative number from wrapping in the unsigned cast.
    return seconds < 1 ? 0 : static_cast<uint64_t>(seconds) * 1000;
}

// An empty string counts as absent, so a blank name in the log is treated like a missing one.
std::optional<std::string> non_empty_string(const json::Value& line, std::string_view key) {
    const json::Value* v = line.find(key);
    if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
    return v->as_string();
}

TranscriptLine message_of(const json::Value& line) {
    TranscriptLine m;
    const json::Value* role = line.find("role");
    m.role = role && role->is_string() ? role->as_string() : "system";
    const json::Value* content = line.find("content");
    if (content && content->is_string()) m.content = content->as_string();
    m.model_name = non_empty_string(line, "modelName");
    m.persona_name = non_empty_string(line, "personaName");
    m.timestamp_ms = session_message_time(line);
    if (const json::Value* facts = line.find("facts"); facts && facts->is_object()) {
        const json::Value* route = facts->find("route");
        // Only the route "external" sets the provider. When its name is missing or empty, the
        // field is still assigned, with an empty text.
        if (route && route->is_string() && route->as_string() == "external")
            m.external_provider = non_empty_string(*facts, "provider").value_or("");
    }
    return m;
}

}  // namespace

// A timestampMs of another kind, such as a text, is passed over and createdAt is tried instead.
// The answer 0 means that neither gave a time.
uint64_t session_message_time(const json::Value& line) {
    if (const json::Value* t = line.find("timestampMs"); t && t->kind() == json::Value::Kind::U64) {
        return t->as_u64();
    }
    if (const json::Value* c = line.find("createdAt"); c && c->is_string()) return created_at_time(c->as_string());
    return 0;
}

Result<std::vector<TranscriptLine>> build_session_transcript(const AppHandle& app, std::string_view id,
                                                             std::string_view scope) {
    // The id becomes part of two file names below, so it is validated before a path is built from
    // it.
    ORMA_TRY(ormalux::workspace::validate_session_id(id));
    ORMA_ASSIGN_OR_RETURN(fs::path folder, ormalux::workspace::session_scope_dir(app, scope));
    ORMA_ASSIGN_OR_RETURN(fs::path path, ormalux::workspace::path_in_folder(folder, std::string(id) + ".jsonl"));
    std::error_code ec;
    // Tells a session that does not exist from one that cannot be read. A link with a missing
    // target passes this test and then fails in read_file with the read message.
    if (!fs::exists(fs::symlink_status(path, ec))) return err("session_not_found");
    auto text = read_file(path);
    ORMA_TRY_WITH(text, "Failed to read session transcript: ");
    if (!is_valid_utf8(*text)) return err("Failed to read session transcript: stream did not contain valid UTF-8");

    std::vector<json::Value> lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view piece = trim_white_space(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (piece.empty()) continue;
        // A line that is not JSON is dropped without an error. Positions in `lines` therefore
        // count parsed lines and not lines of the file, and it is these positions that shown.index
        // refers to.
        if (auto value = json::parse(piece)) lines.push_back(std::move(*value));
    }
    // The version chosen is in the meta; a meta that cannot be read leaves
    // each turn on its latest version, as the page shows it then.
    ChosenVersions chosen;
    if (auto meta_path = ormalux::workspace::path_in_folder(folder, std::string(id) + ".meta.json"); meta_path.ok()) {
        if (auto meta = read_file(*meta_path); meta.ok()) chosen = chosen_versions_of_meta(*meta);
    }
    // Every other parsed line is a message, whatever else it holds: an object
    // without a role (a line an older page wrote to mark a resent turn) is a
    // system line, so nothing the chat shows leaves the export.
    std::vector<TranscriptLine> messages;
    // `lines` must stay unchanged until this loop ends, since each shown line is only an index
    // into it. The version comes from the selection and not from the line, so it is set after
    // message_of.
    for (const ShownLine& shown : shown_lines(lines, chosen)) {
        messages.push_back(message_of(lines[shown.index]));
        messages.back().version = shown.version;
    }
    return messages;
}

// Everything except the messages is taken from the request as given; title and creation time are
// not compared with what the session's files hold.
TranscriptDoc transcript_header_from_request(const records::SessionExportRequest& request,
                                             std::vector<TranscriptLine> messages) {
    TranscriptDoc doc;
    doc.session_id = request.id;
    doc.title = request.session_title;
    doc.locale = request.locale;
    doc.exporter_name = request.exporter_name;
    doc.created_ms = request.session_created_ms;
    doc.messages = std::move(messages);
    doc.interaction_log = false;
    return doc;
}

Result<records::SessionExportResult> export_session(AppHandle& app, const records::SessionExportRequest& request,
                                                    std::string_view command_format,
                                                    const services::pdf::FontLibrary& fonts) {
    // The format stands both in the request and in the command that carries it. A mismatch ends
    // the export before any file is read.
    if (request.format != command_format) return err("invalid_format");
    ORMA_ASSIGN_OR_RETURN(std::vector<TranscriptLine> messages,
                          build_session_transcript(app, request.id, request.scope));
    // Taken before the vector is moved into the document, after which its size can no longer be
    // relied on. It counts the messages exported, not the lines of the session file.
    const auto count = static_cast<uint32_t>(messages.size());
    TranscriptDoc doc = transcript_header_from_request(request, std::move(messages));
    std::string bytes;
    // Any format other than "pdf" is rendered as text, so a further format needs its own branch
    // here.
    if (command_format == "pdf") {
        ORMA_ASSIGN_OR_RETURN(bytes, render_transcript_pdf(doc, fonts));
    } else {
        bytes = render_transcript_txt(doc);
    }
    ORMA_TRY_WITH(app::write_export_file(app, request.dest_path, bytes), "Failed to write export file: ");
    return records::SessionExportResult{std::string(command_format), bytes.size(), count};
}

}  // namespace ormalux::services::export_renderer
