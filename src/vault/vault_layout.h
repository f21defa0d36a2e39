#pragma once
// Where the vault keeps its daily files. Pure path computations: nothing here
// touches the disk.
//
//   <data>/vault/hot/<prefix><date><suffix>        today's files (and close receipts)
//   <data>/vault/cold/<YYYY>/<MM>/<prefix><date><suffix>   earlier days
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ormalux::vault {

// previousHash of the first line of every day, and the anchor's default.
inline constexpr std::string_view kGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

struct DailyFamily {
    std::string_view prefix;
    std::string_view suffix;
};

inline constexpr DailyFamily kAuditChain{"audit-chain-", ".jsonl"};
inline constexpr DailyFamily kAuditAnchor{"audit-anchor-", ".bin"};
inline constexpr DailyFamily kAuditMeta{"audit-meta-", ".jsonl"};
inline constexpr DailyFamily kInteractionLog{"interaction-log-", ".jsonl"};
inline constexpr DailyFamily kCloseReceipt{"close_receipt-", ".bin"};  // never moves to cold

// The four families that the rollover moves to the cold tier.
inline constexpr DailyFamily kMovingFamilies[] = {kAuditChain, kAuditAnchor, kAuditMeta, kInteractionLog};

struct DateParts {
    int32_t year;
    uint32_t month;
    uint32_t day;
};

// A date key is YYYY-MM-DD; keys compare as text. Accepts exactly 10 bytes with
// '-' at 4 and 7, a year that reads as a signed integer (one leading '+' or
// '-'), month and day that read as unsigned integers (one leading '+'), month
// 1-12 and day 1-31. The day is not checked against the month's length.
std::optional<DateParts> parse_date_key(std::string_view key);

// Today's UTC date key; a clock before 1970 gives 1970-01-01.
std::string today_key();
// The date key of a timestamp in milliseconds (negative counts as 0).
std::string date_key_of_ms(int64_t ms);
// The date key of a day count since 1970-01-01.
std::string date_key_from_days(uint64_t days);
// The current time in milliseconds, 0 for a clock before 1970.
int64_t now_ms_clamped();

// Every operation that needs the data folder checks it first, so that a host
// that could not resolve one never makes them write into the current folder:
// an empty or relative path fails with "Failed to resolve app data dir: {}".
Status<> require_data_dir(const std::filesystem::path& data_dir);

std::filesystem::path vault_dir(const std::filesystem::path& data_dir);
std::filesystem::path hot_dir(const std::filesystem::path& data_dir);
std::filesystem::path cold_dir(const std::filesystem::path& data_dir);

std::string daily_file_name(DailyFamily family, std::string_view date);
// <hot>/<prefix><date><suffix>, for today's files and close receipts.
std::filesystem::path hot_file(const std::filesystem::path& data_dir, DailyFamily family, std::string_view date);

// <vault>/cold/<YYYY>/<MM>, or "Invalid date for cold path: {}".
Result<std::filesystem::path> cold_month_dir(const std::filesystem::path& vault, std::string_view date);

// The tier rule: today's key gives the hot file, any other key the file in its
// cold month folder (a refused key fails with the cold-path error).
Result<std::filesystem::path> file_for_date(const std::filesystem::path& data_dir, DailyFamily family,
                                            std::string_view date, std::string_view today);

// The tier rule, and past days fall back to the hot file while it has not been
// rolled over yet (the program ran past midnight): readers use this.
Result<std::filesystem::path> readable_file_for_date(const std::filesystem::path& data_dir, DailyFamily family,
                                                     std::string_view date);

}  // namespace ormalux::vault
