/*
 * Finds the daily files of a vault by name, in the flat hot folder and in the cold tree, where
 * they lie under a year and a month folder. Nested walkers pass each entry to a callback, which
 * cuts the date out of the file name and collects it. One listing gives distinct dates in
 * descending order, the other gives files in ascending order. The same month walk also serves the
 * clean-up of temporary files.
 */
#include "vault/vault_dates.h"

#include <algorithm>

#include "util/files.h"
#include "util/utf8.h"

namespace ormalux::vault {
namespace fs = std::filesystem;

namespace {

// Calls fn(entry) for each readable entry of `dir`; false when the listing
// cannot be opened (`ec` then holds why).
template <class Fn>
bool for_each_entry(const fs::path& dir, std::error_code& ec, Fn&& fn) {
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    // Only a failed open answers false. An error while advancing ends the walk early and still
    // answers true, with the entries seen so far already passed on and `ec` set.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        fn(*it);
    }
    return true;
}

// The folders exactly two levels below vault/cold.
template <class Fn>
void for_each_cold_month(const fs::path& cold, Fn&& fn) {
    std::error_code ec;
    for_each_entry(cold, ec, [&](const fs::directory_entry& year) {
        std::error_code e1;
        // Stray files, and entries whose type cannot be read, are skipped here and at the month
        // level.
        if (!year.is_directory(e1)) return;
        for_each_entry(year.path(), e1, [&](const fs::directory_entry& month) {
            std::error_code e2;
            if (month.is_directory(e2)) fn(month.path());
        });
    });
}

// Entries exactly three levels below vault/cold.
template <class Fn>
void for_each_cold_entry(const fs::path& cold, Fn&& fn) {
    for_each_cold_month(cold, [&](const fs::path& month) {
        std::error_code ec;
        for_each_entry(month, ec, fn);
    });
}

std::string name_text(const fs::directory_entry& e) { return utf8_lossy(e.path().filename().string()); }

}  // namespace

std::string_view date_of_daily_name(std::string_view name, DailyFamily family) {
    // Ensures that prefix and suffix cannot overlap and that the subtraction below cannot wrap.
    // With a two-byte prefix and ".jsonl", names under 2 + 6 + 6 = 14 bytes are refused.
    if (name.size() < family.prefix.size() + family.suffix.size() + 6) return {};
    if (!name.starts_with(family.prefix) || !name.ends_with(family.suffix)) return {};
    std::string_view date =
        name.substr(family.prefix.size(), name.size() - family.prefix.size() - family.suffix.size());
    // The result points into `name`, so callers keep that string alive until they have copied the
    // date.
    return parse_date_key(date) ? date : std::string_view();
}

Result<std::vector<std::string>> list_vault_dates(const fs::path& data_dir, std::string_view prefix) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    const DailyFamily family{prefix, ".jsonl"};
    std::vector<std::string> dates;
    auto note = [&](const fs::directory_entry& e) {
        std::string name = name_text(e);
        std::string_view date = date_of_daily_name(name, family);
        // A date may turn up in both tiers or in several cold folders, but is listed once.
        if (!date.empty() && std::find(dates.begin(), dates.end(), date) == dates.end()) dates.emplace_back(date);
    };
    std::error_code ec;
    const fs::path hot = hot_dir(data_dir);
    // A missing hot folder just adds no dates, while one that exists but cannot be opened is an
    // error. Cold folders that cannot be opened are passed over.
    if (fs::exists(hot, ec) && !for_each_entry(hot, ec, note)) return err(ec.message());
    for_each_cold_entry(cold_dir(data_dir), note);
    std::stable_sort(dates.begin(), dates.end(), std::greater<>());
    return dates;
}

std::vector<DailyFile> list_daily_files(const fs::path& data_dir, DailyFamily family) {
    std::vector<std::pair<DailyFile, int>> found;  // tier: 0 cold, 1 hot
    auto collect = [&](int tier) {
        // `tier` is copied because the returned callback outlives the parameter; `found` stays a
        // reference.
        return [&, tier](const fs::directory_entry& e) {
            std::error_code ec;
            if (!e.is_regular_file(ec)) return;
            std::string name = name_text(e);
            std::string_view date = date_of_daily_name(name, family);
            if (!date.empty()) found.push_back({DailyFile{std::string(date), e.path()}, tier});
        };
    };
    for_each_cold_entry(cold_dir(data_dir), collect(0));
    std::error_code ec;
    for_each_entry(hot_dir(data_dir), ec, collect(1));
    // Files that share a date are all kept, cold before hot, as 0 sorts before 1.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.date != b.first.date ? a.first.date < b.first.date : a.second < b.second;
    });
    std::vector<DailyFile> out;
    for (auto& f : found) out.push_back(std::move(f.first));
    return out;
}

size_t remove_rewrite_leftovers(const fs::path& data_dir) {
    size_t removed = 0;
    // The empty name stands for the data folder itself. Cold months are not fixed names, so they
    // need the walk below.
    for (const char* folder : {"", "vault", "vault/hot", "security", "sessions/active", "sessions/archive", "personas"})
        removed += remove_temp_leftovers(data_dir / folder);
    for_each_cold_month(cold_dir(data_dir), [&](const fs::path& month) { removed += remove_temp_leftovers(month); });
    return removed;
}

}  // namespace ormalux::vault
