#pragma once
// Self-healing, the page's first command: creates the folders and base files
// of the data folder that are missing, checks today's audit chain and leaves
// a marker for a human reviewer when it does not verify.
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "app/app_handle.h"
#include "records/workspace_requests.h"
#include "util/result.h"

namespace ormalux::services::system {

inline constexpr std::string_view kVaultWarning =
    "Audit vault verification failed. Structure was checked, but prior audit history remains tamper-evident.";
inline constexpr std::string_view kReviewMarker =
    "Ormalux detected an audit vault verification mismatch. The app may continue, but prior audit history must "
    "be reviewed before being trusted.\n";

// In two parts, so that the check of a long day can run beside the calls
// after it: first every missing folder and file is made (what later calls
// rely on), then today's chain is checked and the marker
// left. `once_queued` is called as soon as the check has its place in the
// writers' queue; a stop on `stop` ends the check (the close does, so that the
// check never holds its seals) and the check answers that it stopped.
struct HealingSoFar {
    std::filesystem::path root;
    records::SelfHealingReport report;
};
Result<HealingSoFar> make_missing_items(const AppHandle& app);
Result<records::SelfHealingReport> check_audit_chain(HealingSoFar so_far, const std::function<void()>& once_queued = {},
                                                     std::stop_token stop = {});

// Creates a missing folder (with its parents) and records it in the report.
Status<> ensure_healing_dir(const std::filesystem::path& dir, records::SelfHealingReport& report);
// Creates a missing file, empty or with `contents`, and records it; an
// existing file is never read or rewritten.
Status<> ensure_healing_file(const std::filesystem::path& file, std::string_view contents, bool write_contents,
                             records::SelfHealingReport& report);

}  // namespace ormalux::services::system
