/*
 * Selects the days of one month and checks each day's audit chain while reading its file in
 * pieces. A list of dates, such as month_scope_dates gives, drives MonthAuditReader: next() feeds
 * each piece to a digest that runs on over all the files and to a chain reader made for that day,
 * and day_status then turns the line counts and the reader's verdict into one of three states. The
 * digest covers what next() has read so far, so the caller must take every day before asking for
 * it.
 */
#include "services/export_renderer/month_scope.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>

#include "audit/chain_readers.h"
#include "audit/chain_verify.h"
#include "audit/seal.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/sys.h"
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

// symlink_status does not follow links, so a link whose target is gone counts as present: its day
// is not skipped, and opening the file then fails with an error. The error code keeps a failed
// lookup from throwing.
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
    // The first dash at position 4 and a length of 7 fix the shape. "2025--1" passes this test but
    // fails the digit test on "-1", and "2025-13" passes both and fails the month range.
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
    // Tested before std::stoi, which throws when it finds no digits or a number too large. A
    // single digit is enough here: "2025-1" gives "January 2025", although validate_month_key
    // refuses it.
    if (!all_digits(month) || month.size() > 2) return std::string(key);
    int m = std::stoi(std::string(month));
    if (m < 1 || m > 12) return std::string(key);
    return std::string(kNames[m - 1]) + " " + std::string(year);
}

Result<std::vector<std::string>> month_scope_dates(const fs::path& data_dir, std::string_view prefix,
                                                   std::string_view month_key) {
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> dates, vault::list_vault_dates(data_dir, prefix));
    // The closing dash ends the match at the month, so a key "2025-1" cannot take in the days of
    // 2025-11.
    const std::string month_prefix = std::string(month_key) + "-";
    std::erase_if(dates, [&](const std::string& d) { return d.rfind(month_prefix, 0) != 0; });
    std::sort(dates.begin(), dates.end());
    return dates;
}

namespace {

// The status from what one reading of the day found: how many non-blank
// lines it has, how many of them read as audit lines, and the chain check's
// reader that saw them.
DayChainStatus day_status(const fs::path& data_dir, std::string_view date, size_t lines, size_t audit_lines,
                          const audit::ChainReader& reader) {
    // A line the seal did not write is a finding, not a missing day.
    if (lines != audit_lines) return DayChainStatus::Tampered;
    auto anchor_path = vault::readable_file_for_date(data_dir, vault::kAuditAnchor, date);
    if (lines == 0 || !anchor_path || !entry_exists(*anchor_path)) return DayChainStatus::Unanchored;

    // An anchor file that exists but cannot be read, or is not UTF-8, leaves the genesis hash in
    // place. The day then still goes through the chain check and is not reported as Unanchored.
    std::string anchor = zero_hash_text();
    if (auto content = read_file(*anchor_path); content && is_valid_utf8(*content)) {
        anchor = std::string(trim_white_space(*content));
    }
    std::optional<std::string> receipt;
    if (auto content = read_file(vault::hot_file(data_dir, vault::kCloseReceipt, date));
        content && is_valid_utf8(*content)) {
        std::string_view t = trim_white_space(*content);
        // Keeps what stands before the first bar: "abc|9" gives "abc". Without a bar, find answers
        // npos and the whole text is kept.
        receipt = std::string(t.substr(0, t.find('|')));
    }
    return reader.verdict(&anchor, receipt ? &*receipt : nullptr) ? DayChainStatus::Verified : DayChainStatus::Tampered;
}

constexpr size_t kReadPiece = 1 << 20;

}  // namespace

// Makes the same check as MonthAuditReader::next() for a text already in memory. The callback
// counts each line the reader reports, parsed or not, and the status is asked for only after
// finish(), when no more text can come.
DayChainStatus verify_day_chain(const fs::path& data_dir, std::string_view date, std::string_view text,
                                size_t audit_lines) {
    size_t lines = 0;
    audit::ChainReader reader([&](const AuditLine*) { ++lines; });
    reader.feed(text);
    reader.finish();
    return day_status(data_dir, date, lines, audit_lines, reader);
}

MonthAuditReader::MonthAuditReader(fs::path data_dir, std::vector<std::string> dates)
    : data_dir_(std::move(data_dir)), dates_(std::move(dates)) {}

Result<std::optional<MonthAuditDay>> MonthAuditReader::next() {
    for (; next_ < dates_.size(); ++next_) {
        const std::string& date = dates_[next_];
        ORMA_ASSIGN_OR_RETURN(fs::path path, vault::readable_file_for_date(data_dir_, vault::kAuditChain, date));
        if (!entry_exists(path)) continue;
        // Moved on before the file is opened, so a call after a read error goes on with the
        // following day. The digest may by then hold part of the failed file, so it stands for the
        // whole list only when no call has failed.
        ++next_;
        const std::string failed = "Failed to read audit chain for " + date + ": ";
        auto fd = sys::open_regular(path, O_RDONLY);
        ORMA_TRY_WITH(fd, failed);
        MonthAuditDay day;
        day.date = date;
        size_t lines = 0;
        // A null line is one that did not parse as an audit entry. It is counted but adds no
        // entry, so the two counts differ and day_status answers Tampered.
        audit::ChainReader reader([&](const AuditLine* line) {
            ++lines;
            if (line)
                day.entries.push_back({line->timestamp_ms, line->event_type, line->risk_tier, line->approved,
                                       line->seal_hash.substr(0, 16)});
        });
        std::string piece(kReadPiece, '\0');
        // A piece can end at any byte, even inside a line or a UTF-8 character, so whether the
        // file is text is asked of the reader after finish() and not of each piece.
        for (;;) {
            ssize_t n = sys::retry([&] { return sys::read_some(fd->get(), piece.data(), piece.size()); });
            if (n < 0) return err(failed + sys::errno_text(errno));
            if (n == 0) break;
            const std::string_view bytes(piece.data(), static_cast<size_t>(n));
            digest_.update(bytes);
            reader.feed(bytes);
        }
        reader.finish();
        if (!reader.is_text()) return err(failed + "stream did not contain valid UTF-8");
        day.entry_count = day.entries.size();
        // Settled before the sort below: the reader took the lines in file order, so sorting the
        // entries changes the table but not the status.
        day.status = day_status(data_dir_, date, lines, day.entries.size(), reader);
        // A day the seal wrote is in time order already.
        const auto earlier = [](const MonthAuditEntry& a, const MonthAuditEntry& b) {
            return a.timestamp_ms < b.timestamp_ms;
        };
        if (!std::is_sorted(day.entries.begin(), day.entries.end(), earlier))
            std::stable_sort(day.entries.begin(), day.entries.end(), earlier);
        return std::optional<MonthAuditDay>(std::move(day));
    }
    return std::optional<MonthAuditDay>();
}

std::string zero_hash_text() { return std::string(vault::kGenesisHash); }

std::string sha256_hex_export(std::string_view bytes) { return sha256_hex(bytes); }

std::string unix_secs_to_datetime_text(uint64_t seconds) { return iso_utc_from_seconds(static_cast<int64_t>(seconds)); }

}  // namespace ormalux::services::export_renderer
