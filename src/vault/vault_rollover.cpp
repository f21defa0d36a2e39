#include "vault/vault_rollover.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "util/files.h"
#include "util/utf8.h"
#include "vault/line_text.h"
#include "vault/rename_no_replace.h"
#include "vault/vault_dates.h"
#include "vault/vault_layout.h"

namespace ormalux::vault {
namespace fs = std::filesystem;

const std::string_view kHotReadme =
    "Ormalux -- Active Vault (HOT)\n"
    "===================================\n"
    "Today's active audit and interaction logs live here.\n"
    "Do NOT edit these files. Any modification breaks the cryptographic chain.\n"
    "Files roll over to cold/YYYY/MM/ at the next application launch after UTC midnight.\n"
    "Use 'Reveal in Explorer' inside the application to open this folder safely.\n"
    "Use 'Export Audit PDF' inside the application to generate a signed audit trail.\n";

const std::string_view kColdReadme =
    "Ormalux -- Cold Vault Archive\n"
    "===================================\n"
    "Sealed historical audit and interaction logs, organised by year and month.\n"
    "Do NOT edit these files. Each daily file is an independently verifiable chain segment.\n"
    "Use the Archive tab in the Audit Vault viewer to browse and export historical records.\n";

fs::path chrono_state_path(const fs::path& data_dir) { return vault::vault_dir(data_dir) / "chrono_state.json"; }

std::optional<ChronoState> load_chrono_state(const fs::path& data_dir) {
    auto text = read_file(chrono_state_path(data_dir));
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto state = json::from_text<ChronoState>(*text);
    if (!state) return std::nullopt;
    return std::move(*state);
}

Status<> save_chrono_state(const fs::path& data_dir) {
    std::error_code ec;
    create_private_directories(vault::vault_dir(data_dir), ec);
    if (ec) return err("Failed to create vault dir: " + ec.message());
    std::string text = json::write_indented(ChronoState{1, vault::today_key()});
    ORMA_TRY_WITH(write_file_atomic(chrono_state_path(data_dir), text), "Failed to write chrono state: ");
    return ok_status();
}

void write_readme_if_missing(const fs::path& folder, std::string_view text) {
    std::error_code ec;
    if (fs::exists(folder / "README.txt", ec)) return;
    create_private_directories(folder, ec);
    if (!ec) (void)vault::write_new_file(folder / "README.txt", text);
}

Status<> rollover_vaults_if_needed(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    const std::string today = vault::today_key();
    if (auto state = load_chrono_state(data_dir); state && state->last_seen_date == today)
        return save_chrono_state(data_dir);

    const fs::path vault = vault::vault_dir(data_dir);
    const fs::path hot = vault::hot_dir(data_dir);
    std::error_code ec;
    if (!fs::exists(hot, ec)) {
        create_private_directories(hot, ec);
        if (ec) return err("Failed to create hot dir: " + ec.message());
        write_readme_if_missing(hot, kHotReadme);
        return save_chrono_state(data_dir);
    }

    fs::directory_iterator it(hot, ec), end;
    if (ec) return err("Failed to read hot dir: " + ec.message());
    std::vector<std::string> names;  // listed first, moved after, so the listing is not disturbed
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(utf8_lossy(it->path().filename().string()));
    }
    for (const std::string& name : names) {
        std::string_view date;
        for (const auto& family : vault::kMovingFamilies)
            if (date.empty()) date = vault::date_of_daily_name(name, family);
        if (date.empty() || !(date < today)) continue;
        ORMA_ASSIGN_OR_RETURN(auto cold, vault::cold_month_dir(vault, date));
        create_private_directories(cold, ec);
        if (ec) return err("Failed to create cold dir: " + ec.message());
        auto moved = vault::rename_no_replace(hot / name, cold / name);
        if (!moved && fs::exists(cold / name, ec)) {
            std::fprintf(stderr,
                         "[vault_rollover] kept %s in hot: the cold folder already holds a file of that name "
                         "(non-fatal)\n",
                         name.c_str());
            continue;
        }
        ORMA_TRY_WITH(moved, "Failed to move " + name + " to cold: ");
    }
    write_readme_if_missing(vault / "cold", kColdReadme);
    return save_chrono_state(data_dir);
}

// ---- legacy migration -------------------------------------------------------

std::optional<std::string> line_date_key(std::string_view line) {
    static constexpr std::string_view kKey = "\"timestampMs\":";
    size_t at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    size_t p = at + kKey.size();
    uint64_t ms = 0;
    size_t digits = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p, ++digits) {
        uint64_t d = static_cast<uint64_t>(line[p] - '0');
        if (ms > (UINT64_MAX - d) / 10) return std::nullopt;
        ms = ms * 10 + d;
    }
    if (digits == 0) return std::nullopt;
    return vault::date_key_from_days(ms / 86400000);
}

Status<> mark_legacy_migrated(const fs::path& path) {
    fs::path target = path;
    target += ".migrated";
    for (int n = 1;; ++n) {
        auto moved = vault::rename_no_replace(path, target);
        if (moved) return ok_status();
        std::error_code ec;
        if (!fs::exists(target, ec) || n > 1000) return err("Failed to rename to .migrated: " + moved.error());
        target = path;
        target += ".migrated." + std::to_string(n);
    }
}

namespace {

struct LegacyGroups {
    std::map<std::string, std::string> by_date;  // date key -> lines, each ended by LF
    std::string last_date;                       // the day of the last line
};

LegacyGroups group_by_day(std::string_view text, const std::string& today) {
    LegacyGroups g;
    vault::for_each_line(text, [&](std::string_view raw) {
        std::string_view line = vault::trim_white_space(raw);
        if (line.empty()) return;
        std::string date = line_date_key(line).value_or(today);
        g.by_date[date].append(line).append("\n");
        g.last_date = date;
    });
    return g;
}

// Writes each day's group as a new daily file. A day that already has its
// file keeps it unchanged (its lines stay readable in the .migrated copy).
Status<> write_groups(const fs::path& data_dir, const LegacyGroups& groups, vault::DailyFamily family,
                      const std::string& today, const char* write_error) {
    for (const auto& [date, lines] : groups.by_date) {
        ORMA_ASSIGN_OR_RETURN(auto target, vault::file_for_date(data_dir, family, date, today));
        std::error_code ec;
        create_private_directories(target.parent_path(), ec);
        if (ec)
            return err(std::string(date == today ? "Failed to create hot dir: " : "Failed to create cold dir: ") +
                       ec.message());
        if (fs::exists(target, ec)) {
            std::fprintf(stderr,
                         "[vault_rollover] %s already exists; legacy lines of %s kept in the .migrated copy "
                         "(non-fatal)\n",
                         target.filename().c_str(), date.c_str());
            continue;
        }
        ORMA_TRY_WITH(vault::write_new_file(target, lines), std::string(write_error));
    }
    return ok_status();
}

bool holds_lines(const fs::path& path) {
    auto text = read_file(path);
    return text && !vault::trim_white_space(*text).empty();
}

}  // namespace

Status<> migrate_legacy_vaults(const fs::path& data_dir) {
    ORMA_TRY(vault::require_data_dir(data_dir));
    const fs::path vault = vault::vault_dir(data_dir);
    const fs::path chain = vault / "audit-chain.jsonl";
    const fs::path anchor = vault / "audit-anchor.bin";
    const fs::path log = vault / "interaction-log.jsonl";
    // Empty legacy files (as an older self-healing left them) are nothing to migrate.
    std::error_code ec;
    const bool has_chain = fs::exists(chain, ec) && holds_lines(chain);
    const bool has_log = fs::exists(log, ec) && holds_lines(log);
    if (!has_chain && !has_log) return ok_status();

    const std::string today = vault::today_key();
    create_private_directories(vault::hot_dir(data_dir), ec);
    if (ec) return err("Failed to create hot dir: " + ec.message());

    if (has_chain) {
        auto text = read_file(chain);
        if (text && !is_valid_utf8(*text)) text = err("stream did not contain valid UTF-8");
        ORMA_TRY_WITH(text, "Failed to read legacy audit chain: ");
        LegacyGroups groups = group_by_day(*text, today);
        if (auto w = write_groups(data_dir, groups, vault::kAuditChain, today, "Failed to write migrated audit file: ");
            !w)
            return w;
        if (fs::exists(anchor, ec)) {
            // The legacy anchor witnesses the legacy chain's last line, so it
            // belongs to that line's day; an existing anchor there is kept, and
            // an empty or all-zero one witnesses nothing.
            auto content = read_file(anchor);
            ORMA_TRY_WITH(content, "Failed to copy audit anchor: ");
            std::string_view value = vault::trim_white_space(*content);
            if (value.size() == 64 && value != vault::kGenesisHash) {
                ORMA_ASSIGN_OR_RETURN(auto target,
                                      vault::file_for_date(data_dir, vault::kAuditAnchor, groups.last_date, today));
                if (!fs::exists(target, ec)) {
                    ORMA_TRY_WITH(vault::write_new_file(target, value), "Failed to copy audit anchor: ");
                }
            }
            if (auto m = mark_legacy_migrated(anchor); !m) return m;
        }
        if (auto m = mark_legacy_migrated(chain); !m) return m;
    }
    if (has_log) {
        auto text = read_file(log);
        if (text && !is_valid_utf8(*text)) text = err("stream did not contain valid UTF-8");
        ORMA_TRY_WITH(text, "Failed to read legacy interaction log: ");
        if (auto w = write_groups(data_dir, group_by_day(*text, today), vault::kInteractionLog, today,
                                  "Failed to write migrated interaction file: ");
            !w)
            return w;
        if (auto m = mark_legacy_migrated(log); !m) return m;
    }
    write_readme_if_missing(vault::hot_dir(data_dir), kHotReadme);
    write_readme_if_missing(vault / "cold", kColdReadme);
    return ok_status();
}

}  // namespace ormalux::vault
