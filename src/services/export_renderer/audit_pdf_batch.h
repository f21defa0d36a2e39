#pragma once
// The two month PDFs: Vault A (every day's audit entries under a heading with
// the day's re-check status, and a certificate over all the month's chain
// files) and Vault B (the month's interaction-log lines, day by day).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/export_renderer/month_scope.h"
#include "services/pdf/document.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// A month to draw: its days are read one at a time while the PDF is drawn,
// and the file goes to the sink in pieces, its compressed pages spilled to a
// file in `spill_folder` until then.
struct MonthPdfInput {
    std::string month_key;
    std::string month_label;
    std::filesystem::path data_dir;
    std::vector<std::string> dates;  // ascending
    std::string app_version;
    std::filesystem::path spill_folder;
};

struct AuditBatchFigures {
    uint64_t total_entries = 0;
    size_t day_count = 0;
    bool chain_ok = false;  // at least one day, and every day verified
};

struct InteractionMonthFigures {
    uint64_t total_lines = 0;
    size_t day_count = 0;
};

// The month's integrity text: "VERIFIED", "PARTIAL (<n> day(s) tampered)",
// "UNANCHORED", or "NO DATA" for a month without a single day (nothing was
// verified, so it must not read as verified).
std::string month_integrity_text(const std::vector<MonthAuditDay>& days, bool chain_ok);

// Vault A: every day's audit entries under a heading with the day's re-check
// status, and a certificate over all the month's chain files. Errors: the
// month reader's, the font texts, or "Batch audit PDF save failed: <reason>"
// (also the sink's).
Result<AuditBatchFigures> write_audit_batch_pdf(const MonthPdfInput& input, const pdf::FontLibrary& fonts,
                                                const pdf::Document::Sink& sink);
// Vault B: the month's interaction-log lines, day by day (each day's last
// 5000). Errors: the log reader's, the font texts, or "Interaction batch PDF
// save failed: <reason>".
Result<InteractionMonthFigures> write_interaction_month_pdf(const MonthPdfInput& input, const pdf::FontLibrary& fonts,
                                                            const pdf::Document::Sink& sink);

// The head line and body of one interaction-log line as the Vault B PDF shows
// them: "[<time> UTC]  <direction>  (<ms>ms, <n> tok)" and the content cut to
// 500 characters (or "[no content]").
std::pair<std::string, std::string> interaction_head_and_body(std::string_view line);

}  // namespace ormalux::services::export_renderer
