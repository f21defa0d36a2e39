#pragma once
// What the month exports read: the month key rule, the month's days in both
// tiers, and a re-check of every day's audit chain made from one read of its
// file, so a day's digest, status and table always describe the same bytes.
// The days are read one at a time, so a month takes the memory of its
// longest day, not of the month.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/audit_chain.h"
#include "util/hash.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

enum class DayChainStatus { Verified, Tampered, Unanchored };

// "VERIFIED", "CHAIN TAMPERED", "UNANCHORED".
const char* day_status_word(DayChainStatus status);

// The columns of one entry that the month's table shows: a day of 100,000
// entries is held as these while it is drawn, a fifth of its lines whole.
struct MonthAuditEntry {
    u128 timestamp_ms = 0;
    std::string event_type;
    std::string risk_tier;
    bool approved = true;
    std::string seal_prefix;  // the seal hash's first 16 characters
};

struct MonthAuditDay {
    std::string date;
    std::vector<MonthAuditEntry> entries;  // oldest first (stable by timestampMs)
    DayChainStatus status = DayChainStatus::Unanchored;
    uint64_t entry_count = 0;  // entries.size() as read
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
// included), one at a time in the order listed; a file that cannot be read as
// text fails with "Failed to read audit chain for <date>: <reason>".
class MonthAuditReader {
public:
    MonthAuditReader(std::filesystem::path data_dir, std::vector<std::string> dates);
    // The next day that has a chain file; nothing after the last.
    Result<std::optional<MonthAuditDay>> next();
    // The SHA-256 of every file read, whole, in the order read.
    std::string digest() { return digest_.hex_digest(); }

private:
    std::filesystem::path data_dir_;
    std::vector<std::string> dates_;
    size_t next_ = 0;
    Sha256 digest_;
};

std::string zero_hash_text();
std::string sha256_hex_export(std::string_view bytes);
// YYYY-MM-DDTHH:MM:SS of the UTC time, no zone suffix.
std::string unix_secs_to_datetime_text(uint64_t seconds);

}  // namespace ormalux::services::export_renderer
