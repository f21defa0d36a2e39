/*
 * Maps a file family and a date key to a path in the hot or cold tier, and turns timestamps and
 * day counts into date keys. file_for_date picks the tier: a key equal to today's goes to the hot
 * folder unparsed, while other keys pass through cold_month_dir and so through parse_date_key. No
 * state is kept here, and only readable_file_for_date looks at the disk.
 */
#include "vault/vault_layout.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "util/clock.h"
#include "util/text.h"

namespace ormalux::vault {
namespace fs = std::filesystem;

namespace {

// Decimal digits after at most one sign; '-' only when `allow_minus`.
template <class Int>
std::optional<Int> read_int(std::string_view s, bool allow_minus) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // from_chars takes a '-' of its own, so without this check "+-5" would read as -5 once the '+'
    // is gone.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsing into 64 bits lets the range test below compare against the limits of either 32-bit
    // type without wrapping.
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    if (negative) v = -v;
    if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return static_cast<Int>(v);
}

}  // namespace

std::optional<DateParts> parse_date_key(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
    auto year = read_int<int32_t>(key.substr(0, 4), true);
    auto month = read_int<uint32_t>(key.substr(5, 2), false);
    auto day = read_int<uint32_t>(key.substr(8, 2), false);
    if (!year || !month || !day) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return DateParts{*year, *month, *day};
}

int64_t now_ms_clamped() {
    int64_t ms = ormalux::now_ms();
    return ms < 0 ? 0 : ms;
}

// Clamping comes before the unsigned cast, since a negative value would turn into an enormous day
// count. 86399999 gives day 0, 1970-01-01, and 86400000 gives day 1, 1970-01-02.
std::string date_key_of_ms(int64_t ms) { return date_key_from_days(static_cast<uint64_t>(ms < 0 ? 0 : ms) / 86400000); }

std::string date_key_from_days(uint64_t days) {
    CivilTime t = civil_from_seconds(static_cast<int64_t>(days) * 86400);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::string today_key() { return date_key_of_ms(now_ms_clamped()); }

Status<> require_data_dir(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return err("Failed to resolve app data dir: the data folder is unknown");
    if (!data_dir.is_absolute())
        return err("Failed to resolve app data dir: the data folder " + data_dir.string() + " is not an absolute path");
    return ok_status();
}

fs::path vault_dir(const fs::path& data_dir) { return data_dir / "vault"; }
fs::path hot_dir(const fs::path& data_dir) { return vault_dir(data_dir) / "hot"; }
fs::path cold_dir(const fs::path& data_dir) { return vault_dir(data_dir) / "cold"; }

std::string daily_file_name(DailyFamily family, std::string_view date) {
    std::string name;
    name.reserve(family.prefix.size() + date.size() + family.suffix.size());
    name.append(family.prefix).append(date).append(family.suffix);
    return name;
}

fs::path hot_file(const fs::path& data_dir, DailyFamily family, std::string_view date) {
    return hot_dir(data_dir) / daily_file_name(family, date);
}

Result<fs::path> cold_month_dir(const fs::path& vault, std::string_view date) {
    auto parts = parse_date_key(date);
    if (!parts) return err("Invalid date for cold path: " + echoed_argument(date));
    char year[16], month[8];
    // The folder names are rebuilt from the parsed numbers, so a month written "+3" lands in "03".
    std::snprintf(year, sizeof year, "%04d", parts->year);
    std::snprintf(month, sizeof month, "%02u", parts->month);
    return vault / "cold" / year / month;
}

Result<fs::path> file_for_date(const fs::path& data_dir, DailyFamily family, std::string_view date,
                               std::string_view today) {
    // Keys are compared as text, and the caller supplies today so that several calls can share one
    // day even across midnight.
    if (date == today) return hot_file(data_dir, family, date);
    ORMA_ASSIGN_OR_RETURN(auto cold, cold_month_dir(vault_dir(data_dir), date));
    return cold / daily_file_name(family, date);
}

Result<fs::path> readable_file_for_date(const fs::path& data_dir, DailyFamily family, std::string_view date) {
    // Read once, so that the tier choice and the test below agree if midnight passes in between.
    std::string today = today_key();
    auto path = file_for_date(data_dir, family, date, today);
    if (!path || date == today) return path;
    std::error_code ec;
    // Cold is tried first, so it wins when both tiers hold the day, as when the rollover kept a
    // hot copy. A failed check counts as absent.
    if (fs::exists(*path, ec)) return path;
    fs::path hot = hot_file(data_dir, family, date);
    if (fs::exists(hot, ec)) return hot;
    // Neither tier has the file: the cold path is still returned, so a successful result does not
    // prove that the file exists.
    return path;
}

}  // namespace ormalux::vault
