/*
 * Turns a day's chain text into a list of audit lines, newest first, and shows the vault folder to
 * the user. Both readers take the same path: the file is read whole, checked as UTF-8, parsed line
 * by line, sorted, then filtered by time and cut. The sort has to come before the cut, or the
 * limit would keep the oldest lines.
 */
#include "audit/chain_readers.h"

#include <algorithm>

#include "platform/opener.h"
#include "util/files.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_layout.h"

namespace ormalux::audit {
namespace fs = std::filesystem;

namespace {

// The sort is stable, so lines with the same time stay in file order among themselves.
void newest_first(std::vector<AuditLine>& lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const AuditLine& a, const AuditLine& b) { return a.timestamp_ms > b.timestamp_ms; });
}

// Expects the lines sorted newest first. With times 30, 20, 10, a `before` of 30 and a limit of 1,
// the strict comparison drops 30 and the cut leaves 20.
void filter_and_cut(std::vector<AuditLine>& lines, std::optional<u128> before, size_t limit) {
    if (before) std::erase_if(lines, [&](const AuditLine& l) { return !(l.timestamp_ms < *before); });
    if (lines.size() > limit) lines.resize(limit);
}

// The file's text; nullopt when it does not exist; an error text (the OS or
// UTF-8 reason) when it cannot be read.
Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::optional<std::string>();
    ORMA_ASSIGN_OR_RETURN(auto text, read_file(path));
    // One bad byte refuses the whole file, while a line that merely fails to parse costs only
    // itself.
    if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

Result<std::vector<AuditLine>> read_today_sorted(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    auto text = read_if_exists(vault::hot_file(data_dir, vault::kAuditChain, vault::today_key()));
    ORMA_TRY_WITH(text, "Failed to read audit chain: ");
    if (!*text) return std::vector<AuditLine>();
    auto lines = parse_audit_lines(**text);
    newest_first(lines);
    return lines;
}

}  // namespace

std::vector<AuditLine> parse_audit_lines(std::string_view text) {
    std::vector<AuditLine> out;
    vault::for_each_line(text, [&](std::string_view raw) {
        if (vault::trim_white_space(raw).empty()) return;
        if (auto line = json::from_text<AuditLine>(raw)) out.push_back(std::move(*line));
    });
    return out;
}

Result<std::vector<AuditLine>> audit_vault_read_tail(const fs::path& data_dir, uint32_t limit,
                                                     std::optional<u128> before) {
    // Answered before the folder is checked, so a limit of 0 succeeds even where require_data_dir
    // would fail.
    if (limit == 0) return std::vector<AuditLine>();
    if (limit > kAuditReadHardCap)
        return err("Audit read limit " + std::to_string(limit) + " exceeds hard cap of " +
                   std::to_string(kAuditReadHardCap));
    auto lines = read_today_sorted(data_dir);
    if (lines) filter_and_cut(*lines, before, limit);
    return lines;
}

Result<std::vector<AuditLine>> vault_read_audit_tail_for_date(const fs::path& data_dir, std::string_view date,
                                                              uint32_t limit, std::optional<u128> before) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    // A limit of 5000 becomes 1000 here; 0 stays 0 and gives an empty list, but only after the
    // folder, date and file have been checked.
    const size_t effective = std::min(limit, kAuditReadHardCap);
    ORMA_ASSIGN_OR_RETURN(auto path, vault::readable_file_for_date(data_dir, vault::kAuditChain, date));
    auto text = read_if_exists(path);
    ORMA_TRY_WITH(text, "Failed to read audit chain for date " + std::string(date) + ": ");
    if (!*text) return std::vector<AuditLine>();
    auto lines = parse_audit_lines(**text);
    newest_first(lines);
    filter_and_cut(lines, before, effective);
    return lines;
}

}  // namespace ormalux::audit

namespace ormalux::audit {

Status<> reveal_audit_vault_dir(const std::filesystem::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    const auto vault = vault::vault_dir(data_dir);
    std::error_code ec;
    // Made first, so that the file manager has a folder to open.
    create_private_directories(vault, ec);
    if (ec) return err("Failed to create vault directory: " + ec.message());
    ORMA_TRY_WITH(platform::folder_opener().reveal_folder(vault), "Failed to open Explorer: ");
    return ok_status();
}

}  // namespace ormalux::audit
