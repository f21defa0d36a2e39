#include "services/system/self_healing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "audit/chain_verify.h"
#include "audit/kernel_log.h"
#include "util/files.h"
#include "util/sys.h"
#include "vault/vault_dates.h"
#include "workspace/data_folder.h"

namespace ormalux::services::system {
namespace fs = std::filesystem;

namespace {

void record_created(records::SelfHealingReport& report, const fs::path& path) {
    report.repaired = true;
    report.created.push_back(path_text(path));
}

}  // namespace

Status<> ensure_healing_dir(const fs::path& dir, records::SelfHealingReport& report) {
    std::error_code ec;
    if (fs::exists(dir, ec)) return ok_status();
    create_private_directories(dir, ec);
    if (ec) return err("Failed to create directory " + dir.string() + ": " + ec.message());
    record_created(report, dir);
    return ok_status();
}

Status<> ensure_healing_file(const fs::path& file, std::string_view contents, bool write_contents,
                             records::SelfHealingReport& report) {
    if (ormalux::workspace::entry_exists(file)) return ok_status();
    std::error_code ec;
    create_private_directories(file.parent_path(), ec);
    if (ec) return err("Failed to create directory " + file.parent_path().string() + ": " + ec.message());
    if (write_contents) {
        // Whole or not at all: a reader never meets half a marker.
        ORMA_TRY_WITH(write_file_atomic(file, contents), "Failed to create file " + file.string() + ": ");
    } else {
        auto fd = sys::open(file, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
        ORMA_TRY_WITH(fd, "Failed to create file " + file.string() + ": ");
    }
    record_created(report, file);
    return ok_status();
}

Result<HealingSoFar> make_missing_items(const AppHandle& app) {
    ORMA_ASSIGN_OR_RETURN(auto root, ormalux::workspace::app_data_dir(app));
    records::SelfHealingReport report;
    // The data folder is the user's alone (owner only), however it came to be.
    std::error_code made;
    create_private_directories(root, made);
    restrict_to_owner(root, 0);
    for (const char* dir : {"vault", "security", "logs", "recovery"}) {
        ORMA_TRY(ensure_healing_dir(root / dir, report));
    }
    vault::remove_rewrite_leftovers(root);
    // An empty state document loads as the default one, so the page's first
    // load works before its first save.
    ORMA_TRY(ensure_healing_file(root / "deep-freeze-state.json", "", false, report));
    // No files of the older single-file vault layout are made here: the next
    // start would take them for old data to migrate.
    ORMA_ASSIGN_OR_RETURN(auto kernel_log, audit::ensure_kernel_log_checked(root));
    if (kernel_log.second) record_created(report, kernel_log.first);
    return HealingSoFar{std::move(root), std::move(report)};
}

Result<records::SelfHealingReport> check_audit_chain(HealingSoFar so_far, const std::function<void()>& once_queued,
                                                     std::stop_token stop) {
    auto& [root, report] = so_far;
    // The check runs while the window starts: it reads the day behind it.
    ORMA_ASSIGN_OR_RETURN(
        auto clean, audit::verify_audit_vault(root, once_queued, std::move(stop), audit::CheckPace::yield_to_start));
    report.audit_vault_clean = clean;
    if (!clean) {
        report.warnings.emplace_back(kVaultWarning);
        auto marker = root / "recovery" / "audit-vault-review-required.txt";
        ORMA_TRY(ensure_healing_file(marker, kReviewMarker, true, report));
    }
    return std::move(report);
}

}  // namespace ormalux::services::system
