/*
 * Exports the audit vaults to a destination picked by the user: today's chain or a month as PDF,
 * or a month of both vaults as ZIP. The daily PDF is rendered whole in memory, while the month
 * exports stream pieces through a callback into an AtomicFile. For those the order is open, write,
 * take the size, commit; an error on the way returns before commit. Month keys are validated
 * before they go into file names or date lookups.
 */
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
#include "util/hash.h"
#include "util/sys.h"
#include "version.h"

namespace ormalux::services::export_renderer {

namespace fs = std::filesystem;
using namespace services::export_renderer;

namespace {

// A dismissed dialog comes back as the error "cancelled", so the callers' ORMA_ASSIGN_OR_RETURN
// stops them before any output file is opened.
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
    // The name takes 39 characters with a four-digit year, well within the buffer; snprintf would
    // cut a longer one rather than overrun.
    char buf[64];
    std::snprintf(buf, sizeof buf, "ormalux_audit_vault_%04d%02d%02d_%02d%02d%02d.pdf", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

MonthPdfInput month_input(AppHandle& app, const std::string& month, std::vector<std::string> dates,
                          std::string_view app_version, const fs::path& dest) {
    // The values are matched by position, so their order must follow the fields of MonthPdfInput.
    // The last is the folder of the chosen destination.
    return {month, month_label(month), app.data_dir(), std::move(dates), std::string(app_version), dest.parent_path()};
}

// The sink that adds a PDF's pieces to the file and to its digest.
Status<> write_to_file(AtomicFile& file, Sha256* digest, std::string_view piece) {
    // The digest is optional: the batch PDF passes null because its result reports no hash.
    if (digest) digest->update(piece);
    return file.write(piece);
}

// The SHA-256 of what the file holds, read back.
Result<std::string> file_digest(const AtomicFile& file) {
    // The finished file is read back instead of hashing during the write, because ZipWriter goes
    // back to overwrite each local header; a running digest would have covered the placeholder
    // bytes.
    Sha256 digest;
    std::string piece;
    for (uint64_t at = 0; at < file.size(); at += piece.size()) {
        // Each step asks for at most 1 MiB, and at moves by the bytes actually received, so a
        // short read simply continues where it stopped.
        ORMA_ASSIGN_OR_RETURN(piece,
                              sys::pread_range(file.fd(), static_cast<off_t>(at),
                                               static_cast<off_t>(std::min<uint64_t>(file.size(), at + (1 << 20)))));
        // An empty piece would leave at where it is and the loop would never end.
        if (piece.empty()) return err("the file ended early");
        digest.update(piece);
    }
    return digest.hex_digest();
}

}  // namespace

Result<records::AuditPdfExportResult> export_audit_vault_pdf(AppHandle& app, const services::pdf::FontLibrary& fonts) {
    // The dialog comes before the chain is read, so entries written while it was open are part of
    // the export.
    ORMA_ASSIGN_OR_RETURN(std::string dest, ask_destination(app, default_audit_pdf_name(), "PDF Document", "pdf"));
    // One reading of the chain feeds the table, the status and the digest.
    ORMA_ASSIGN_OR_RETURN(audit::TodayChain chain, audit::read_today_chain_checked(app.data_dir()));
    // Newest first; equal times keep their file order.
    std::vector<AuditLine> entries = audit::parse_audit_lines(chain.text);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AuditLine& a, const AuditLine& b) { return a.timestamp_ms > b.timestamp_ms; });
    // Only the parsed entries were sorted; chain.text goes in as it was read, so what is computed
    // from it does not depend on the table's order.
    ORMA_ASSIGN_OR_RETURN(std::string pdf,
                          render_audit_vault_pdf(entries, chain.text, kVersion, chain.verified, fonts));
    ORMA_TRY_WITH(app::write_export_file(app, dest, pdf), "Failed to write PDF: ");
    return records::AuditPdfExportResult{pdf.size(), entries.size(), chain.verified, dest};
}

Result<records::AuditBatchExportResult> export_audit_vault_batch_pdf(AppHandle& app, std::string_view month_key,
                                                                     const services::pdf::FontLibrary& fonts) {
    ORMA_ASSIGN_OR_RETURN(std::string month, validate_month_key(month_key));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> dates, month_scope_dates(app.data_dir(), "audit-chain-", month));
    // An empty month is refused before the dialog, so the user is not asked where to save a file
    // that cannot be made.
    if (dates.empty()) return err("No audit files found for month " + month);
    ORMA_ASSIGN_OR_RETURN(std::string dest,
                          ask_destination(app, "ormalux_audit_batch_" + month + ".pdf", "PDF Document", "pdf"));
    auto file = app::open_export_file(app, dest);
    ORMA_TRY_WITH(file, "Failed to write batch PDF: ");
    ORMA_ASSIGN_OR_RETURN(
        AuditBatchFigures figures,
        write_audit_batch_pdf(month_input(app, month, std::move(dates), kVersion, dest), fonts,
                              [&](std::string_view piece) { return write_to_file(*file, nullptr, piece); }));
    const uint64_t size = file->size();
    // The commit is the last step that can fail, so a result is returned only for a completed
    // file.
    ORMA_TRY_WITH(file->commit(), "Failed to write batch PDF: ");
    return records::AuditBatchExportResult{size, figures.total_entries, figures.day_count, figures.chain_ok, dest};
}

std::string vault_zip_manifest(std::string_view month_key, uint64_t generated_secs, std::string_view app_version,
                               std::string_view pdf_a_name, std::string_view pdf_a_hash, std::string_view pdf_b_name,
                               std::string_view pdf_b_hash) {
    // sha256sum skips lines that start with "#" and expects two spaces between hash and name. The
    // names must equal those of the archive's entries, or the check will not find the extracted
    // files.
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
    // Unlike the batch PDF, the destination is asked for before the dates are looked up, and a
    // vault without files for the month does not stop the export here.
    ORMA_ASSIGN_OR_RETURN(std::string dest,
                          ask_destination(app, "ormalux_export_" + month + ".zip", "ZIP Archive", "zip"));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> audit_dates,
                          month_scope_dates(app.data_dir(), "audit-chain-", month));
    ORMA_ASSIGN_OR_RETURN(std::vector<std::string> log_dates,
                          month_scope_dates(app.data_dir(), "interaction-log-", month));
    auto file = app::open_export_file(app, dest);
    ORMA_TRY_WITH(file, "Failed to write ZIP: ");

    // Each PDF is deflated into its entry as it is written, its digest taken
    // on the way for the manifest.
    ZipWriter zip(*file);
    // Each name serves twice, as entry name and in the manifest, so the two cannot drift apart.
    const std::string name_a = "vault_a_audit_" + month + ".pdf";
    const std::string name_b = "vault_b_interactions_" + month + ".pdf";
    Sha256 digest_a, digest_b;
    // Makes a sink for one PDF. It holds references to zip and the digest, so both must outlive
    // the writer's call. The digest takes the bytes before compression, which makes it the hash of
    // the extracted PDF, not of the packed data.
    const auto into_entry = [&zip](Sha256& digest) {
        return [&zip, &digest](std::string_view piece) {
            digest.update(piece);
            return zip.write(piece);
        };
    };
    ORMA_TRY_WITH(zip.start_entry(name_a), "ZIP start " + name_a + ": ");
    ORMA_ASSIGN_OR_RETURN(AuditBatchFigures audit,
                          write_audit_batch_pdf(month_input(app, month, std::move(audit_dates), app_version, dest),
                                                fonts, into_entry(digest_a)));
    // Starting this entry also closes the one before it: ZipWriter has a single open entry, so the
    // first PDF must be written completely by now.
    ORMA_TRY_WITH(zip.start_entry(name_b), "ZIP start " + name_b + ": ");
    ORMA_ASSIGN_OR_RETURN(InteractionMonthFigures log,
                          write_interaction_month_pdf(month_input(app, month, std::move(log_dates), app_version, dest),
                                                      fonts, into_entry(digest_b)));
    // The manifest comes last because it needs both digests, and those are complete only after
    // both PDFs have been streamed.
    const std::string manifest = vault_zip_manifest(month, export_now_ms() / 1000, app_version, name_a,
                                                    digest_a.hex_digest(), name_b, digest_b.hex_digest());
    ORMA_TRY_WITH(zip.start_entry("manifest.sha256.txt"), "ZIP start manifest: ");
    ORMA_TRY_WITH(zip.write(manifest), "ZIP write manifest: ");
    // This must precede file_digest: finish fills in the last entry's header and appends the
    // central directory, both of which belong to the archive's hash.
    ORMA_TRY_WITH(zip.finish(), "ZIP finish: ");

    // The hash is taken before the commit, so a failed read back leaves the export uncommitted.
    ORMA_ASSIGN_OR_RETURN(std::string archive_hash, file_digest(*file));
    const uint64_t size = file->size();
    ORMA_TRY_WITH(file->commit(), "Failed to write ZIP: ");
    // The day count is that of the fuller vault: 20 audit days and 22 interaction days are
    // reported as 22.
    return records::VaultZipExportResult{
        size, audit.total_entries, log.total_lines, std::max(audit.day_count, log.day_count), dest, archive_hash};
}

}  // namespace ormalux::services::export_renderer
