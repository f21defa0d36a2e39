#pragma once
// The start-up work on the vault folder: the migration of the older
// single-file layout, then the move of earlier days' files from the hot tier
// to the cold tier. Both run once per start, before any command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/audit_chain.h"
#include "util/result.h"

namespace ormalux::vault {

extern const std::string_view kHotReadme;
extern const std::string_view kColdReadme;

std::filesystem::path chrono_state_path(const std::filesystem::path& data_dir);
// nullopt for a missing, unreadable or malformed file.
std::optional<ChronoState> load_chrono_state(const std::filesystem::path& data_dir);
// Writes {schema_version 1, last_seen_date today}.
Status<> save_chrono_state(const std::filesystem::path& data_dir);
// Writes folder/README.txt when it is missing; failures are ignored.
void write_readme_if_missing(const std::filesystem::path& folder, std::string_view text);

// Moves audit-chain-, audit-anchor-, audit-meta- and interaction-log- files
// dated before today from vault/hot to vault/cold/YYYY/MM. A file already
// present in the cold folder is never replaced: the hot copy then stays where
// it is (reported on standard error).
Status<> rollover_vaults_if_needed(const std::filesystem::path& data_dir);

// The day a legacy line belongs to: the first "timestampMs": followed directly
// by digits, as a UTC date; nullopt when there is none.
std::optional<std::string> line_date_key(std::string_view line);

// Renames path to path + ".migrated" (".migrated.1", ".2", ... when taken).
Status<> mark_legacy_migrated(const std::filesystem::path& path);

// Splits vault/audit-chain.jsonl and vault/interaction-log.jsonl into daily
// files, files the legacy anchor with the day it witnesses, and marks each
// legacy file ".migrated". Never overwrites a daily file or an anchor; an
// empty legacy file (blank lines only) and an all-zero anchor are nothing to
// migrate.
Status<> migrate_legacy_vaults(const std::filesystem::path& data_dir);

}  // namespace ormalux::vault
