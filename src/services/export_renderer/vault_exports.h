#pragma once
// The three audit-vault exports. Each asks the user for its destination
// through the host's save dialog (a dismissed dialog answers "cancelled" and
// writes nothing) and writes the file whole at the very end.
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "records/export_results.h"
#include "services/pdf/font_library.h"
#include "util/result.h"

namespace ormalux::services::export_renderer {

// Today's chain as one PDF, from one reading of the chain file.
Result<records::AuditPdfExportResult> export_audit_vault_pdf(AppHandle& app, const services::pdf::FontLibrary& fonts);
// One month's daily chains as one PDF.
Result<records::AuditBatchExportResult> export_audit_vault_batch_pdf(AppHandle& app, std::string_view month_key,
                                                                     const services::pdf::FontLibrary& fonts);
// One month as a ZIP: both vaults' month PDFs and "manifest.sha256.txt".
Result<records::VaultZipExportResult> export_vault_zip(AppHandle& app, std::string_view month_key,
                                                       const services::pdf::FontLibrary& fonts);
// The same, naming `app_version` where the files name the program's version:
// a test pins an archive's bytes with a version that does not move.
Result<records::VaultZipExportResult> export_vault_zip(AppHandle& app, std::string_view month_key,
                                                       const services::pdf::FontLibrary& fonts,
                                                       std::string_view app_version);

// The manifest text: comment lines and "<sha256>  <name>" lines, the form
// `sha256sum -c manifest.sha256.txt` checks.
std::string vault_zip_manifest(std::string_view month_key, uint64_t generated_secs, std::string_view app_version,
                               std::string_view pdf_a_name, std::string_view pdf_a_hash, std::string_view pdf_b_name,
                               std::string_view pdf_b_hash);

}  // namespace ormalux::services::export_renderer
