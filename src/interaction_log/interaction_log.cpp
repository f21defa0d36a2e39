/*
 * Appends, reads and deletes chat lines in daily files, working on the raw text of the lines. Each
 * public call first checks the data folder, and the calls that take a session id check it before
 * they build the search marker from it. Both tail readers share one helper that orders lines by
 * time, while the session reader and the delete walk the daily files in the order they are listed.
 * A delete rewrites a day's file under its lock, and only when something in it has to go.
 */
#include "interaction_log/interaction_log.h"

#include <algorithm>

#include "records/json/parse.h"
#include "util/files.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_dates.h"
#include "vault/vault_layout.h"

namespace ormalux::interaction_log {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The closing quote keeps an id from matching a longer one that starts with it: chat_0000001 does
// not find chat_00000012. The spelling must match byte for byte, so a line with a space after the
// colon is not found. A mention escaped inside a JSON string has backslashes before its quotes and
// does not match either.
std::string session_marker(std::string_view id) {
    std::string m = "\"sessionId\":\"";
    m.append(id).append("\"");
    return m;
}

// The reason part of a util/files error "<step> <path>: <reason>".
std::string reason_of(const std::string& error, const fs::path& path) {
    // For "open <path>: Permission denied" this leaves "Permission denied"; the 2 skips the colon
    // and the space. An error that does not name the path is returned whole.
    size_t at = error.find(path.string() + ": ");
    return at == std::string::npos ? error : error.substr(at + path.string().size() + 2);
}

// The file's text; nullopt when it does not exist.
Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::optional<std::string>();
    ORMA_ASSIGN_OR_RETURN(auto text, read_file(path));
    if (!is_valid_utf8(text)) return err(std::string(kNotUtf8));
    return std::optional<std::string>(std::move(text));
}

// A file that does not exist gives an empty list, not an error. Lines without a readable time are
// left out, as they have no place in the order.
Result<std::vector<std::string>> tail_of(const fs::path& path, uint64_t limit, std::optional<uint64_t> before,
                                         const std::string& read_error) {
    auto text = read_if_exists(path);
    ORMA_TRY_WITH(text, read_error);
    // The views point into `text`, which must stay alive and unchanged until the chosen lines are
    // copied into `out`.
    std::vector<std::pair<uint64_t, std::string_view>> timed;
    if (*text) {
        vault::for_each_line(vault::whole_lines(**text), [&](std::string_view raw) {
            std::string_view line = vault::trim_white_space(raw);
            if (line.empty()) return;
            if (auto t = interaction_timestamp_ms(line)) timed.emplace_back(*t, line);
        });
    }
    // Newest first; the stable sort keeps lines of the same millisecond in file order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const uint64_t effective = std::clamp<uint64_t>(limit, 1, kInteractionReadCap);
    std::vector<std::string> out;
    for (const auto& [t, line] : timed) {
        if (out.size() >= effective) break;
        // The bound is strict. With times 100, 300, 200 and 250, a limit of 2 and `before` 300,
        // the line at 300 is passed over and those at 250 and 200 are returned.
        if (before && !(t < *before)) continue;
        out.emplace_back(line);
    }
    return out;
}

}  // namespace

Status<> validate_interaction_session_id(std::string_view id) {
    if (id.size() < 12 || id.size() > 48) return err("invalid_id_length");
    // The format check below would refuse these characters too; testing them first gives path-like
    // ids their own error. "../chat_00001" answers invalid_id_chars, "Chat_0000001"
    // invalid_id_format.
    if (id.find_first_of("/\\:") != std::string_view::npos || id.find("..") != std::string_view::npos)
        return err("invalid_id_chars");
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return err("invalid_id_format");
    return ok_status();
}

std::optional<uint64_t> interaction_timestamp_ms(std::string_view line) {
    static constexpr std::string_view kKey = "\"timestampMs\":";
    size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    uint64_t v = 0;
    size_t digits = 0;
    for (size_t p = at + kKey.size(); p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p, ++digits) {
        uint64_t d = static_cast<uint64_t>(line[p] - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161 a next digit of 5
        // still fits, giving the largest 64-bit value, while a 6 makes the whole number
        // unreadable.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (digits == 0) return std::nullopt;
    return v;
}

std::string line_over_cap_text(size_t bytes) {
    return "Interaction log line exceeds " + std::to_string(kInteractionLineCap) + " byte cap (was " +
           std::to_string(bytes) + " bytes)";
}

Status<> interaction_log_append(const fs::path& data_dir, std::string_view line) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    if (line.empty()) return err("Interaction log line is empty");
    if (line.size() > kInteractionLineCap) return err(line_over_cap_text(line.size()));
    // A line break inside the text would split one record into two lines for every reader.
    if (line.find_first_of("\n\r") != std::string_view::npos)
        return err("Interaction log line contains raw newline characters");
    const fs::path path = vault::hot_file(data_dir, vault::kInteractionLog, vault::today_key());
    std::error_code ec;
    create_private_directories(path.parent_path(), ec);
    if (ec) return err("Failed to create vault directory: " + ec.message());
    if (auto appended = append_line(path, line); !appended) {
        const std::string& e = appended.error();
        return err((e.starts_with("open ") ? "Failed to open interaction log: " : "Failed to write interaction log: ") +
                   reason_of(e, path));
    }
    return ok_status();
}

Result<std::vector<std::string>> interaction_log_read_session(const fs::path& data_dir, std::string_view session_id,
                                                              std::optional<uint32_t> limit) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    ORMA_TRY(validate_interaction_session_id(session_id));
    const size_t effective = limit && *limit < kInteractionReadCap ? *limit : kInteractionReadCap;
    const std::string marker = session_marker(session_id);
    std::vector<std::string> out;
    for (const auto& day : vault::list_daily_files(data_dir, vault::kInteractionLog)) {
        auto text = read_file(day.path);
        ORMA_TRY_WITH(text, "Failed to open interaction log: ");
        if (!is_valid_utf8(*text)) return err("Failed to read line: " + std::string(kNotUtf8));
        // The callback cannot stop the walk over the lines, so this flag makes it ignore the rest
        // of the day, and the loop over the days then ends.
        bool full = false;
        vault::for_each_line(vault::whole_lines(*text), [&](std::string_view raw) {
            if (full) return;
            std::string_view line = vault::trim_white_space(raw);
            if (line.empty() || line.find(marker) == std::string_view::npos) return;
            out.emplace_back(line);
            full = out.size() >= effective;
        });
        if (full) break;
    }
    return out;
}

Result<std::vector<std::string>> interaction_log_read_tail(const fs::path& data_dir, uint32_t limit,
                                                           std::optional<uint64_t> before) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    return tail_of(vault::hot_file(data_dir, vault::kInteractionLog, vault::today_key()), limit, before,
                   "Failed to read interaction log: ");
}

Result<std::vector<std::string>> vault_read_interaction_tail_for_date(const fs::path& data_dir, std::string_view date,
                                                                      uint64_t limit, std::optional<uint64_t> before) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    ORMA_ASSIGN_OR_RETURN(auto path, vault::readable_file_for_date(data_dir, vault::kInteractionLog, date));
    return tail_of(path, limit, before, "Failed to read interaction log for date " + std::string(date) + ": ");
}

// Days are rewritten one by one, so an error on a later day leaves the earlier ones already done.
// Repeating the call is harmless: a day that no longer holds the session's lines is skipped.
Result<uint64_t> interaction_log_delete_session(const fs::path& data_dir, std::string_view session_id) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    ORMA_TRY(validate_interaction_session_id(session_id));
    const std::string marker = session_marker(session_id);
    // A delete killed before its rename left a copy of a day with the lines
    // of the chats deleted since; it goes before this one rewrites anything.
    vault::remove_rewrite_leftovers(data_dir);
    uint64_t removed_total = 0;
    for (const auto& day : vault::list_daily_files(data_dir, vault::kInteractionLog)) {
        // Held across the read and the rename, so a line appended meanwhile
        // (by the window or the headless tool) waits and lands in the new file.
        auto held = lock_file_for_rewrite(day.path);
        ORMA_TRY_WITH(held, "Failed to read interaction log: ");
        auto text = read_file(day.path);
        if (text && !is_valid_utf8(*text)) text = err(std::string(kNotUtf8));
        ORMA_TRY_WITH(text, "Failed to read interaction log: ");
        std::string kept;
        kept.reserve(text->size());
        uint64_t removed = 0;
        // Kept lines are written back trimmed and blank ones are dropped, so a rewritten file can
        // differ from the old one in white space too.
        auto keep_unless_ours = [&](std::string_view raw) {
            std::string_view line = vault::trim_white_space(raw);
            if (line.empty()) return;
            if (line.find(marker) != std::string_view::npos) {
                ++removed;
                return;
            }
            kept.append(line).append("\n");
        };
        vault::for_each_line(vault::whole_lines(*text), keep_unless_ours);
        // A last line without its line feed is a whole record when it parses
        // (a writer that added none, or one the next append would complete):
        // it is judged as any other line, and kept with its line feed. A torn
        // one, which no append answered as written, is not carried over; when
        // it is this session's, what it holds of the chat goes with the rest.
        const std::string_view last =
            vault::trim_white_space(std::string_view(*text).substr(vault::whole_lines(*text).size()));
        // Set for a torn last line of this session. It forces the rewrite although `removed` may
        // be 0, and the torn line is not counted in the result.
        bool rewrite = false;
        if (!last.empty()) {
            if (auto record = json::parse(last); record && record->is_object())
                keep_unless_ours(last);
            else
                rewrite = last.find(marker) != std::string_view::npos;
        }
        // An untouched day keeps its file as it is, including a torn last line of another session.
        if (removed == 0 && !rewrite) continue;
        if (auto written = write_file_atomic(day.path, kept); !written) {
            const std::string& e = written.error();
            const char* what = e.starts_with("create ")  ? "Failed to open temp file for delete-rewrite: "
                               : e.starts_with("write ") ? "Failed to write temp file: "
                                                         : "Failed to atomic-rename temp file: ";
            // Cuts the step and path off at the first ": "; a message without one is kept whole.
            return err(what + e.substr(e.find(": ") == std::string::npos ? 0 : e.find(": ") + 2));
        }
        removed_total += removed;
    }
    return removed_total;
}

}  // namespace ormalux::interaction_log
