#pragma once
// The two month PDFs: Vault A (every day's audit entries under a heading with
// the day's re-check status, and a certificate over all the month's chain
// files) and Vault B (the month's interaction-log lines, day by day).
#include <cstdint>
#include <string>
#include <vector>

#include "services/export_renderer/month_scope.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

struct AuditBatchPdfInput {
    std::string month_key;
    std::string month_label;
    const std::vector<MonthAuditDay>* days = nullptr;  // ascending, entries oldest first
    const std::string* concatenated_jsonl = nullptr;
    std::string app_version;
    uint64_t total_entries = 0;
    bool chain_ok = false;
};

struct InteractionMonthPdfInput {
    std::string month_key;
    std::string month_label;
    const std::vector<MonthInteractionDay>* days = nullptr;  // ascending, lines newest first
    uint64_t total_lines = 0;
    std::string app_version;
};

// The month's integrity text: "VERIFIED", "PARTIAL (<n> day(s) tampered)",
// "UNANCHORED", or "NO DATA" for a month without a single day (nothing was
// verified, so it must not read as verified).
std::string month_integrity_text(const std::vector<MonthAuditDay>& days, bool chain_ok);

// Errors: the font texts or "Batch audit PDF save failed: <reason>".
Result<std::string> render_audit_batch_pdf(const AuditBatchPdfInput& input, const pdf::FontLibrary& fonts);
// Errors: the font texts or "Interaction batch PDF save failed: <reason>".
Result<std::string> render_interaction_month_pdf(const InteractionMonthPdfInput& input, const pdf::FontLibrary& fonts);

// The head line and body of one interaction-log line as the Vault B PDF shows
// them: "[<time> UTC]  <direction>  (<ms>ms, <n> tok)" and the content cut to
// 500 characters (or "[no content]").
std::pair<std::string, std::string> interaction_head_and_body(std::string_view line);

}  // namespace ormalux::services::export_renderer
