#pragma once
// What the month exports read before anything is drawn: the month key rule,
// the month's days in both tiers, and a re-check of every day's audit chain
// made from one read of its file, so a day's digest, status and table always
// describe the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/audit_chain.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

enum class DayChainStatus { Verified, Tampered, Unanchored };

// "VERIFIED", "CHAIN TAMPERED", "UNANCHORED".
const char* day_status_word(DayChainStatus status);

struct MonthAuditDay {
    std::string date;
    std::vector<AuditLine> entries;  // oldest first (stable by timestampMs)
    DayChainStatus status = DayChainStatus::Unanchored;
};

struct MonthAuditScan {
    std::vector<MonthAuditDay> days;  // ascending dates
    uint64_t total_entries = 0;
    std::string concatenated_jsonl;  // every day file read, whole, in date order
    bool chain_ok = true;            // at least one day, and every day Verified
};

struct MonthInteractionDay {
    std::string date;
    std::vector<std::string> lines;  // newest first, at most 5000
};

struct MonthInteractionScan {
    std::vector<MonthInteractionDay> days;
    uint64_t total_lines = 0;
};

// The trimmed key when it is YYYY-MM with a month 01 to 12, else
// "Invalid month_key (expected YYYY-MM): <trimmed key>".
Result<std::string> validate_month_key(std::string_view key);
// "November 2025" for 2025-11; the key itself when it names no month.
std::string month_label(std::string_view key);

// The month's date keys of the daily files named <prefix><date>.jsonl in both
// tiers, ascending.
Result<std::vector<std::string>> month_scope_dates(const std::filesystem::path& data_dir, std::string_view prefix,
                                                   std::string_view month_key);

// One day's status from its chain text as read and the number of its lines
// that read as audit lines (`audit::parse_audit_lines`, which the caller has
// done once): Tampered when a non-blank line is not an audit line, Unanchored
// when it holds no line or the day has no anchor file, else the vault's own
// chain check against the anchor (and the day's close receipt, when there is
// one).
DayChainStatus verify_day_chain(const std::filesystem::path& data_dir, std::string_view date, std::string_view text,
                                size_t audit_lines);

// Every listed day whose chain file exists (a past day still in the hot tier
// included); a file that cannot be read as text fails the scan with
// "Failed to read audit chain for <date>: <reason>".
Result<MonthAuditScan> scan_month_audit_days(const std::filesystem::path& data_dir,
                                             const std::vector<std::string>& dates);
Result<MonthInteractionScan> scan_month_interaction_days(const std::filesystem::path& data_dir,
                                                         const std::vector<std::string>& dates);

std::string zero_hash_text();
std::string sha256_hex_export(std::string_view bytes);
// YYYY-MM-DDTHH:MM:SS of the UTC time, no zone suffix.
std::string unix_secs_to_datetime_text(uint64_t seconds);

}  // namespace ormalux::services::export_renderer
