#include "services/export_renderer/month_scope.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "audit/chain_readers.h"
#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "interaction_log/interaction_log.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/vault_dates.h"
#include "vault/vault_layout.h"

namespace ormalux::services::export_renderer {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

const char* day_status_word(DayChainStatus status) {
    switch (status) {
        case DayChainStatus::Verified:
            return "VERIFIED";
        case DayChainStatus::Tampered:
            return "CHAIN TAMPERED";
        case DayChainStatus::Unanchored:
            return "UNANCHORED";
    }
    return "UNANCHORED";
}

Result<std::string> validate_month_key(std::string_view key) {
    std::string trimmed(trim_white_space(key));
    size_t dash = trimmed.find('-');
    bool ok = dash == 4 && trimmed.size() == 7;
    if (ok) {
        std::string_view year = std::string_view(trimmed).substr(0, 4), month = std::string_view(trimmed).substr(5);
        ok = all_digits(year) && all_digits(month);
        int m = ok ? (month[0] - '0') * 10 + (month[1] - '0') : 0;
        ok = ok && m >= 1 && m <= 12;
    }
    if (!ok) return err("Invalid month_key (expected YYYY-MM): " + trimmed);
    return trimmed;
}

std::string month_label(std::string_view key) {
    static const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    size_t dash = key.find('-');
    if (dash == std::string_view::npos) return std::string(key);
    std::string_view year = key.substr(0, dash), month = key.substr(dash + 1);
    if (!all_digits(month) || month.size() > 2) return std::string(key);
    int m = std::stoi(std::string(month));
    if (m < 1 || m > 12) return std::string(key);
    return std::string(kNames[m - 1]) + " " + std::string(year);
}

Result<std::vector<std::string>> month_scope_dates(const fs::path& data_dir, std::string_view prefix,
                                                   std::string_view month_key) {
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> dates, vault::list_vault_dates(data_dir, prefix));
    const std::string month_prefix = std::string(month_key) + "-";
    std::erase_if(dates, [&](const std::string& d) { return d.rfind(month_prefix, 0) != 0; });
    std::sort(dates.begin(), dates.end());
    return dates;
}

DayChainStatus verify_day_chain(const fs::path& data_dir, std::string_view date, std::string_view text,
                                size_t audit_lines) {
    size_t entries = 0;
    vault::for_each_line(text, [&](std::string_view line) { entries += !trim_white_space(line).empty(); });
    // A line the seal did not write is a finding, not a missing day.
    if (entries != audit_lines) return DayChainStatus::Tampered;
    auto anchor_path = vault::readable_file_for_date(data_dir, vault::kAuditAnchor, date);
    if (entries == 0 || !anchor_path || !entry_exists(*anchor_path)) return DayChainStatus::Unanchored;

    std::string anchor = zero_hash_text();
    if (auto content = read_file(*anchor_path); content && is_valid_utf8(*content)) {
        anchor = std::string(trim_white_space(*content));
    }
    std::optional<std::string> receipt;
    if (auto content = read_file(vault::hot_file(data_dir, vault::kCloseReceipt, date));
        content && is_valid_utf8(*content)) {
        std::string_view t = trim_white_space(*content);
        receipt = std::string(t.substr(0, t.find('|')));
    }
    return audit::verify_chain_text(text, &anchor, receipt ? &*receipt : nullptr) ? DayChainStatus::Verified
                                                                                  : DayChainStatus::Tampered;
}

namespace {

// One day's chain: its text, and its lines parsed, in time order and checked;
// no day when the day has no chain file.
struct ScannedDay {
    std::optional<MonthAuditDay> day;
    std::string text;
};

Result<ScannedDay> scan_audit_day(const fs::path& data_dir, const std::string& date) {
    ORMA_ASSIGN_OR_RETURN(fs::path path, vault::readable_file_for_date(data_dir, vault::kAuditChain, date));
    if (!entry_exists(path)) return ScannedDay{};
    auto text = read_file(path);
    ORMA_TRY_WITH(text, "Failed to read audit chain for " + date + ": ");
    if (!is_valid_utf8(*text)) {
        return err("Failed to read audit chain for " + date + ": stream did not contain valid UTF-8");
    }
    MonthAuditDay day;
    day.date = date;
    day.entries = audit::parse_audit_lines(*text);
    day.status = verify_day_chain(data_dir, date, *text, day.entries.size());
    // A day the seal wrote is in time order already.
    const auto earlier = [](const AuditLine& a, const AuditLine& b) { return a.timestamp_ms < b.timestamp_ms; };
    if (!std::is_sorted(day.entries.begin(), day.entries.end(), earlier))
        std::stable_sort(day.entries.begin(), day.entries.end(), earlier);
    return ScannedDay{std::move(day), std::move(*text)};
}

}  // namespace

// The days are read, parsed and checked side by side, a few ahead of the one
// being added, so that a month takes about the time of its days over the
// cores while only those few days' texts wait beside the month's; what is
// added, and the first failure, are in date order as one after another.
Result<MonthAuditScan> scan_month_audit_days(const fs::path& data_dir, const std::vector<std::string>& dates) {
    MonthAuditScan scan;
    const size_t ahead = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::deque<std::future<Result<ScannedDay>>> running;
    size_t next = 0;
    auto start_more = [&] {
        for (; next < dates.size() && running.size() < ahead; ++next)
            running.push_back(
                std::async(std::launch::async, scan_audit_day, std::cref(data_dir), std::cref(dates[next])));
    };
    start_more();
    while (!running.empty()) {
        Result<ScannedDay> scanned = running.front().get();
        running.pop_front();
        ORMA_TRY(scanned);
        start_more();
        if (!scanned->day) continue;
        MonthAuditDay& day = *scanned->day;
        scan.concatenated_jsonl += scanned->text;
        scan.total_entries += day.entries.size();
        if (day.status != DayChainStatus::Verified) scan.chain_ok = false;
        scan.days.push_back(std::move(day));
    }
    // A month without a single day has nothing verified.
    if (scan.days.empty()) scan.chain_ok = false;
    return scan;
}

Result<MonthInteractionScan> scan_month_interaction_days(const fs::path& data_dir,
                                                         const std::vector<std::string>& dates) {
    MonthInteractionScan scan;
    for (const std::string& date : dates) {
        ORMA_ASSIGN_OR_RETURN(
            std::vector<std::string> lines,
            ormalux::interaction_log::vault_read_interaction_tail_for_date(data_dir, date, 5000, std::nullopt));
        if (lines.empty()) continue;
        scan.total_lines += lines.size();
        scan.days.push_back({date, std::move(lines)});
    }
    return scan;
}

std::string zero_hash_text() { return std::string(vault::kGenesisHash); }

std::string sha256_hex_export(std::string_view bytes) { return sha256_hex(bytes); }

std::string unix_secs_to_datetime_text(uint64_t seconds) { return iso_utc_from_seconds(static_cast<int64_t>(seconds)); }

}  // namespace ormalux::services::export_renderer
