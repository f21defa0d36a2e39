#pragma once
// Which days the vault holds files for, from file names alone (no file is
// opened): the hot folder and every vault/cold/<any>/<any>/ folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "vault/vault_layout.h"

namespace ormalux::vault {

// The date part of `name` when it is <prefix><date key><suffix>, else empty.
std::string_view date_of_daily_name(std::string_view name, DailyFamily family);

// The date keys of the files named <prefix><date>.jsonl, each once, newest
// first. An unreadable hot folder is an error (the OS text alone); anything
// unreadable in the cold tier is skipped.
Result<std::vector<std::string>> list_vault_dates(const std::filesystem::path& data_dir, std::string_view prefix);

struct DailyFile {
    std::string date;
    std::filesystem::path path;
};

// Every regular file of the family in both tiers, oldest day first (for one
// day, a cold copy before a hot one).
std::vector<DailyFile> list_daily_files(const std::filesystem::path& data_dir, DailyFamily family);

// Removes what writers killed between their temporary file and its rename
// left behind (remove_temp_leftovers) in every folder of the data folder that
// holds files replaced whole: the folder itself, both tiers of the vault,
// security, the sessions and the personas. Such a copy may hold what has been
// deleted since (a chat's log lines), so it goes at the first chance: start,
// self-healing and every delete of the log. Returns how many went.
size_t remove_rewrite_leftovers(const std::filesystem::path& data_dir);

}  // namespace ormalux::vault
