#pragma once
// Chat sessions as files: sessions/active and sessions/archive, each session a
// transcript "<id>.jsonl" (one line per message) and a meta text
// "<id>.meta.json". The store keeps both verbatim; it checks ids, scopes and
// the one-line rule, and moves a session between scopes as one unit.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "records/workspace_requests.h"
#include "util/result.h"

namespace ormalux::workspace {

using records::SessionListEntry;

// sessions/<scope> for "active" and "archive"; "invalid_scope" otherwise.
Result<std::filesystem::path> session_scope_dir(const AppHandle& app, std::string_view scope);

// Creates both scope folders; answers the sessions folder.
Result<std::string> sessions_init_dir(const AppHandle& app);
// The sessions of a scope in folder order; a missing folder lists nothing.
Result<std::vector<SessionListEntry>> list_sessions(const AppHandle& app, std::string_view scope);
// The transcript's non-blank lines, without their line ends; a line that is
// not UTF-8 is answered as the empty text in its place.
Result<std::vector<std::string>> sessions_load(const AppHandle& app, std::string_view id, std::string_view scope);
Status<> sessions_append(const AppHandle& app, std::string_view id, std::string_view line);
Status<> sessions_create_meta(const AppHandle& app, std::string_view id, std::string_view meta_raw);
Status<> sessions_update_meta(const AppHandle& app, std::string_view id, std::string_view scope,
                              std::string_view meta_raw);
Status<> sessions_archive(const AppHandle& app, std::string_view id);
Status<> sessions_restore_from_archive(const AppHandle& app, std::string_view id);
Status<> sessions_delete(const AppHandle& app, std::string_view id, std::string_view scope);
// The transcript's whole text; empty when there is none.
Result<std::string> sessions_export_jsonl(const AppHandle& app, std::string_view id, std::string_view scope);
Status<> sessions_export_to_path(AppHandle& app, std::string_view id, std::string_view scope,
                                 std::string_view dest_path);

// The transcript reading rule: split at LF, drop a CR before the LF, skip
// lines that are only white space and a last line without LF (torn), keep the
// rest untrimmed.
std::vector<std::string> transcript_lines(std::string_view text);

}  // namespace ormalux::workspace
