#include "services/export_renderer/vault_exports.h"

#include <algorithm>
#include <cstdio>

#include "app/export_destination.h"
#include "audit/chain_readers.h"
#include "audit/chain_verify.h"
#include "services/export_renderer/audit_pdf.h"
#include "services/export_renderer/audit_pdf_batch.h"
#include "services/export_renderer/month_scope.h"
#include "services/export_renderer/text_helpers.h"
#include "services/export_renderer/zip_archive.h"
#include "util/clock.h"
#include "version.h"

namespace ormalux::services::export_renderer {

namespace fs = std::filesystem;
using namespace services::export_renderer;

namespace {

Result<std::string> ask_destination(AppHandle& app, std::string default_name, const char* filter,
                                    const char* extension) {
    SaveDialogRequest request;
    request.default_file_name = std::move(default_name);
    request.filters = {{filter, {extension}}};
    std::optional<fs::path> chosen = app.save_dialog(request);
    if (!chosen) return err("cancelled");
    return chosen->string();
}

std::string default_audit_pdf_name() {
    CivilTime t = civil_from_seconds(static_cast<int64_t>(export_now_ms() / 1000));
    char buf[64];
    std::snprintf(buf, sizeof buf, "ormalux_audit_vault_%04d%02d%02d_%02d%02d%02d.pdf", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

AuditBatchPdfInput batch_input(const std::string& month, const MonthAuditScan& scan, std::string_view app_version) {
    return {month,
            month_label(month),
            &scan.days,
            &scan.concatenated_jsonl,
            std::string(app_version),
            scan.total_entries,
            scan.chain_ok};
}

}  // namespace

Result<records::AuditPdfExportResult> export_audit_vault_pdf(AppHandle& app, const services::pdf::FontLibrary& fonts) {
    ORMA_ASSIGN_OR_RETURN(std::string dest, ask_destination(app, default_audit_pdf_name(), "PDF Document", "pdf"));
    // One reading of the chain feeds the table, the status and the digest.
    ORMA_ASSIGN_OR_RETURN(audit::TodayChain chain, audit::read_today_chain_checked(app.data_dir()));
    // Newest first; equal times keep their file order.
    std::vector<AuditLine> entries = audit::parse_audit_lines(chain.text);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AuditLine& a, const AuditLine& b) { return a.timestamp_ms > b.timestamp_ms; });
    ORMA_ASSIGN_OR_RETURN(std::string pdf,
                          render_audit_vault_pdf(entries, chain.text, kVersion, chain.verified, fonts));
    ORMA_TRY_WITH(app::write_export_file(app, dest, pdf), "Failed to write PDF: ");
    return records::AuditPdfExportResult{pdf.size(), entries.size(), chain.verified, dest};
}

Result<records::AuditBatchExportResult> export_audit_vault_batch_pdf(AppHandle& app, std::string_view month_key,
                                                                     const services::pdf::FontLibrary& fonts) {
    ORMA_ASSIGN_OR_RETURN(std::string month, validate_month_key(month_key));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> dates, month_scope_dates(app.data_dir(), "audit-chain-", month));
    if (dates.empty()) return err("No audit files found for month " + month);
    ORMA_ASSIGN_OR_RETURN(std::string dest,
                          ask_destination(app, "ormalux_audit_batch_" + month + ".pdf", "PDF Document", "pdf"));
    ORMA_ASSIGN_OR_RETURN(MonthAuditScan scan, scan_month_audit_days(app.data_dir(), dates));
    ORMA_ASSIGN_OR_RETURN(std::string pdf, render_audit_batch_pdf(batch_input(month, scan, kVersion), fonts));
    ORMA_TRY_WITH(app::write_export_file(app, dest, pdf), "Failed to write batch PDF: ");
    return records::AuditBatchExportResult{pdf.size(), scan.total_entries, scan.days.size(), scan.chain_ok, dest};
}

std::string vault_zip_manifest(std::string_view month_key, uint64_t generated_secs, std::string_view app_version,
                               std::string_view pdf_a_name, std::string_view pdf_a_hash, std::string_view pdf_b_name,
                               std::string_view pdf_b_hash) {
    std::string m = "# Ormalux -- Export Manifest\n# Month: ";
    m += month_key;
    m += "\n# Generated: " + unix_secs_to_datetime_text(generated_secs) + "Z\n# App version: v";
    m += app_version;
    m += "\n\n";
    m += std::string(pdf_a_hash) + "  " + std::string(pdf_a_name) + "\n";
    m += std::string(pdf_b_hash) + "  " + std::string(pdf_b_name) + "\n";
    m += "\n# Verify with: sha256sum -c manifest.sha256.txt\n";
    return m;
}

Result<records::VaultZipExportResult> export_vault_zip(AppHandle& app, std::string_view month_key,
                                                       const services::pdf::FontLibrary& fonts) {
    return export_vault_zip(app, month_key, fonts, kVersion);
}

Result<records::VaultZipExportResult> export_vault_zip(AppHandle& app, std::string_view month_key,
                                                       const services::pdf::FontLibrary& fonts,
                                                       std::string_view app_version) {
    ORMA_ASSIGN_OR_RETURN(std::string month, validate_month_key(month_key));
    ORMA_ASSIGN_OR_RETURN(std::string dest,
                          ask_destination(app, "ormalux_export_" + month + ".zip", "ZIP Archive", "zip"));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> audit_dates,
                          month_scope_dates(app.data_dir(), "audit-chain-", month));
    ORMA_ASSIGN_OR_RETURN(MonthAuditScan audit, scan_month_audit_days(app.data_dir(), audit_dates));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> log_dates,
                          month_scope_dates(app.data_dir(), "interaction-log-", month));
    ORMA_ASSIGN_OR_RETURN(MonthInteractionScan log, scan_month_interaction_days(app.data_dir(), log_dates));

    const std::string label = month_label(month);
    ORMA_ASSIGN_OR_RETURN(std::string pdf_a, render_audit_batch_pdf(batch_input(month, audit, app_version), fonts));
    ORMA_ASSIGN_OR_RETURN(
        std::string pdf_b,
        render_interaction_month_pdf({month, label, &log.days, log.total_lines, std::string(app_version)}, fonts));
    const std::string name_a = "vault_a_audit_" + month + ".pdf";
    const std::string name_b = "vault_b_interactions_" + month + ".pdf";
    const std::string manifest = vault_zip_manifest(month, export_now_ms() / 1000, app_version, name_a,
                                                    sha256_hex_export(pdf_a), name_b, sha256_hex_export(pdf_b));

    ZipArchive zip;
    for (const auto& [name, bytes] : {std::pair{&name_a, &pdf_a}, std::pair{&name_b, &pdf_b}}) {
        ORMA_TRY_WITH(zip.start_entry(*name), "ZIP start " + *name + ": ");
        ORMA_TRY_WITH(zip.write(*bytes), "ZIP write " + *name + ": ");
    }
    ORMA_TRY_WITH(zip.start_entry("manifest.sha256.txt"), "ZIP start manifest: ");
    ORMA_TRY_WITH(zip.write(manifest), "ZIP write manifest: ");
    auto archive = zip.finish();
    ORMA_TRY_WITH(archive, "ZIP finish: ");

    const std::string archive_hash = sha256_hex_export(*archive);
    ORMA_TRY_WITH(app::write_export_file(app, dest, *archive), "Failed to write ZIP: ");
    return records::VaultZipExportResult{
        archive->size(), audit.total_entries, log.total_lines, std::max(audit.days.size(), log.days.size()), dest,
        archive_hash};
}

}  // namespace ormalux::services::export_renderer
