#include "workspace/session_store.h"

#include <system_error>

#include "app/export_destination.h"
#include "util/files.h"
#include "util/utf8.h"
#include "workspace/data_folder.h"
#include "workspace/ids.h"
#include "workspace/unicode_space.h"

namespace ormalux::workspace {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTranscriptExt = ".jsonl";
constexpr std::string_view kMetaExt = ".meta.json";

Result<fs::path> sessions_root(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto dir, app_data_dir(app));
    return dir / "sessions";
}

Status<> create_scope_dir(const fs::path& dir) {
    std::error_code ec;
    create_private_directories(dir, ec);
    if (ec) return err("Failed to create sessions directory: " + ec.message());
    return ok_status();
}

// The two files of one session in one scope folder.
struct SessionFiles {
    fs::path transcript;
    fs::path meta;
};

Result<SessionFiles> session_files(const fs::path& scope_dir, std::string_view id) {
    ORMA_ASSIGN_OR_RETURN(auto transcript, path_in_folder(scope_dir, std::string(id) + std::string(kTranscriptExt)));
    ORMA_ASSIGN_OR_RETURN(auto meta, path_in_folder(scope_dir, std::string(id) + std::string(kMetaExt)));
    return SessionFiles{transcript, meta};
}

// Id rule, then scope word, then the files of the session in that scope.
Result<SessionFiles> checked_files(const AppHandle& app, std::string_view id, std::string_view scope) {
    ORMA_TRY(validate_session_id(id));
    ORMA_ASSIGN_OR_RETURN(auto dir, session_scope_dir(app, scope));
    return session_files(dir, id);
}

// The transcript's text, or "" when it does not exist.
Result<std::string> read_transcript_or_empty(const fs::path& transcript) {
    if (!entry_exists(transcript)) return std::string();
    auto text = read_file(transcript);
    ORMA_TRY_WITH(text, "Failed to read session transcript: ");
    if (!is_valid_utf8(*text)) return err("Failed to read session transcript: stream did not contain valid UTF-8");
    return std::move(*text);
}

// Moves a session's transcript and meta from one scope to the other. A
// session of the same id in the target scope is never replaced, and a failed
// meta move puts the transcript back, so the session stays whole in one scope.
Status<> move_session(const AppHandle& app, std::string_view id, std::string_view from, std::string_view to) {
    ORMA_TRY(validate_session_id(id));
    ORMA_ASSIGN_OR_RETURN(auto from_dir, session_scope_dir(app, from));
    ORMA_ASSIGN_OR_RETURN(auto to_dir, session_scope_dir(app, to));
    ORMA_ASSIGN_OR_RETURN(auto src, session_files(from_dir, id));
    ORMA_ASSIGN_OR_RETURN(auto dst, session_files(to_dir, id));

    if (auto made = create_scope_dir(to_dir); !made) return made;
    if (!entry_exists(src.meta)) return err("session_not_found");
    if (entry_exists(dst.meta) || entry_exists(dst.transcript)) return err("id_collision");

    bool moved_transcript = false;
    if (entry_exists(src.transcript)) {
        ORMA_TRY_WITH(rename_no_replace(src.transcript, dst.transcript), "Failed to move session transcript: ");
        moved_transcript = true;
    }
    if (auto moved = rename_no_replace(src.meta, dst.meta); !moved) {
        if (moved_transcript) (void)rename_no_replace(dst.transcript, src.transcript);
        return err("Failed to move session meta: " + moved.error());
    }
    return ok_status();
}

}  // namespace

std::vector<std::string> transcript_lines(std::string_view text) {
    std::vector<std::string> lines;
    // Bytes after the last LF are a line an append was cut off in: skipped.
    for (size_t lf; (lf = text.find('\n')) != std::string_view::npos;) {
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_all_white_space(line)) lines.emplace_back(line);
    }
    return lines;
}

Result<fs::path> session_scope_dir(const AppHandle& app, std::string_view scope) {
    if (scope != "active" && scope != "archive") return err("invalid_scope");
    ORMA_ASSIGN_OR_RETURN(auto root, sessions_root(app));
    return root / fs::path(std::string(scope));
}

Result<std::string> sessions_init_dir(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto root, sessions_root(app));
    for (const char* scope : {"active", "archive"}) {
        ORMA_TRY(create_scope_dir(root / scope));
    }
    return path_text(root);
}

Result<std::vector<SessionListEntry>> list_sessions(const AppHandle& app, std::string_view scope) {
    ORMA_ASSIGN_OR_RETURN(auto dir, session_scope_dir(app, scope));
    std::vector<SessionListEntry> entries;
    if (!entry_exists(dir)) return entries;
    // Anything else in the folder's place (a file, a link to nowhere) is an error.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return err("Failed to read sessions directory: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        std::string_view id = name;
        if (!id.ends_with(kMetaExt)) continue;
        while (id.ends_with(kMetaExt)) id.remove_suffix(kMetaExt.size());
        if (!validate_session_id(id)) continue;
        // A meta file that cannot be read still lists its chat, whose
        // transcript is still there: the page shows it as damaged.
        auto text = read_file(it->path());
        entries.push_back({std::string(id), text ? utf8_lossy(*text) : std::string()});
    }
    return entries;
}

Result<std::vector<std::string>> sessions_load(const AppHandle& app, std::string_view id, std::string_view scope) {
    ORMA_ASSIGN_OR_RETURN(auto files, checked_files(app, id, scope));
    if (!entry_exists(files.transcript)) return err("session_not_found");
    auto text = read_file(files.transcript);
    ORMA_TRY_WITH(text, "Failed to read session transcript: ");
    // One damaged line costs that line, not the chat: it is answered as the
    // empty text, which no sound line can be, and the file stays as it is.
    std::vector<std::string> lines = transcript_lines(*text);
    for (auto& line : lines)
        if (!is_valid_utf8(line)) line.clear();
    return lines;
}

Status<> sessions_append(const AppHandle& app, std::string_view id, std::string_view line) {
    if (auto valid = validate_session_id(id); !valid) return valid;
    if (line.find('\n') != std::string_view::npos) return err("invalid_line_contains_newline");
    ORMA_ASSIGN_OR_RETURN(auto dir, session_scope_dir(app, "active"));
    if (auto made = create_scope_dir(dir); !made) return made;
    ORMA_ASSIGN_OR_RETURN(auto files, session_files(dir, id));
    if (auto appended = append_line(files.transcript, line); !appended) {
        const std::string& why = appended.error();
        bool open_failed = why.starts_with("open ");
        return err(std::string(open_failed ? "Failed to open session transcript: "
                                           : "Failed to append to session transcript: ") +
                   why);
    }
    return ok_status();
}

Status<> sessions_create_meta(const AppHandle& app, std::string_view id, std::string_view meta_raw) {
    if (auto valid = validate_session_id(id); !valid) return valid;
    ORMA_ASSIGN_OR_RETURN(auto dir, session_scope_dir(app, "active"));
    if (auto made = create_scope_dir(dir); !made) return made;
    ORMA_ASSIGN_OR_RETURN(auto files, session_files(dir, id));
    if (entry_exists(files.meta)) return err("id_collision");
    ORMA_TRY_WITH(write_file_atomic(files.meta, meta_raw), "Failed to write session meta: ");
    return ok_status();
}

Status<> sessions_update_meta(const AppHandle& app, std::string_view id, std::string_view scope,
                              std::string_view meta_raw) {
    ORMA_ASSIGN_OR_RETURN(auto files, checked_files(app, id, scope));
    if (!entry_exists(files.meta)) return err("session_not_found");
    ORMA_TRY_WITH(set_aside_unreadable(files.meta), "Failed to update session meta: ");
    ORMA_TRY_WITH(write_file_atomic(files.meta, meta_raw), "Failed to update session meta: ");
    return ok_status();
}

Status<> sessions_archive(const AppHandle& app, std::string_view id) {
    return move_session(app, id, "active", "archive");
}

Status<> sessions_restore_from_archive(const AppHandle& app, std::string_view id) {
    return move_session(app, id, "archive", "active");
}

Status<> sessions_delete(const AppHandle& app, std::string_view id, std::string_view scope) {
    ORMA_ASSIGN_OR_RETURN(auto files, checked_files(app, id, scope));
    // Every check has run: the files go. An orphan transcript (no meta) is
    // deleted too, and the answer still says the session was not found.
    std::error_code ec;
    if (entry_exists(files.transcript)) {
        fs::remove(files.transcript, ec);
        if (ec) return err("Failed to delete session transcript: " + ec.message());
    }
    if (!entry_exists(files.meta)) return err("session_not_found");
    fs::remove(files.meta, ec);
    if (ec) return err("Failed to delete session meta: " + ec.message());
    return ok_status();
}

Result<std::string> sessions_export_jsonl(const AppHandle& app, std::string_view id, std::string_view scope) {
    ORMA_ASSIGN_OR_RETURN(auto files, checked_files(app, id, scope));
    return read_transcript_or_empty(files.transcript);
}

Status<> sessions_export_to_path(AppHandle& app, std::string_view id, std::string_view scope,
                                 std::string_view dest_path) {
    ORMA_ASSIGN_OR_RETURN(auto text, sessions_export_jsonl(app, id, scope));
    ORMA_TRY_WITH(app::write_export_file(app, dest_path, text), "Failed to write export file: ");
    return ok_status();
}

}  // namespace ormalux::workspace
