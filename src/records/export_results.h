/*
 * Defines five answer records, each followed by the table that fixes its key names and their
 * order. A command fills the struct, and since every key is required, zeros and false are written
 * like other values. None of the records has a member for an error text, so a failed export has to
 * be reported by other means.
 */
#pragma once
// The answers of the export commands. The transcript answers use camelCase
// keys, the audit-vault answers snake_case, each in the order written here.
#include <cstdint>
#include <string>

#include "records/json/record.h"

namespace ormalux::records {

// sessions_export_txt, sessions_export_pdf.
struct SessionExportResult {
    std::string format;
    uint64_t bytes_written = 0;
    // 32 bits wide, up to 4294967295, while the byte count beside it has 64; a wider count has to
    // be narrowed before it is stored.
    uint32_t message_count = 0;
    bool operator==(const SessionExportResult&) const = default;
};
constexpr auto json_record(json::tag<SessionExportResult>) {
    using R = SessionExportResult;
    return json::record<R>("SessionExportResult", json::required("format", &R::format),
                           json::required("bytesWritten", &R::bytes_written),
                           json::required("messageCount", &R::message_count));
}

// interaction_log_export_session.
struct InteractionLogExportResult {
    std::string format;
    uint64_t bytes_written = 0;
    uint32_t row_count = 0;
    bool operator==(const InteractionLogExportResult&) const = default;
};
constexpr auto json_record(json::tag<InteractionLogExportResult>) {
    using R = InteractionLogExportResult;
    return json::record<R>("InteractionLogExportResult", json::required("format", &R::format),
                           json::required("bytesWritten", &R::bytes_written),
                           json::required("rowCount", &R::row_count));
}

// export_audit_vault_pdf.
struct AuditPdfExportResult {
    uint64_t bytes_written = 0;
    uint64_t entry_count = 0;
    // Starts as false, so a result on which it was not set does not claim a good chain. It is
    // separate from bytes_written: a file may be written and this still be false.
    bool chain_ok = false;
    std::string dest_path;
    bool operator==(const AuditPdfExportResult&) const = default;
};
constexpr auto json_record(json::tag<AuditPdfExportResult>) {
    using R = AuditPdfExportResult;
    // Keys and member names are spelled alike here, but the keys are literals of their own:
    // renaming a member leaves the JSON as it was.
    return json::record<R>("AuditPdfExportResult", json::required("bytes_written", &R::bytes_written),
                           json::required("entry_count", &R::entry_count), json::required("chain_ok", &R::chain_ok),
                           json::required("dest_path", &R::dest_path));
}

// export_audit_vault_batch_pdf.
struct AuditBatchExportResult {
    uint64_t bytes_written = 0;
    uint64_t entry_count = 0;
    // Sits between entry_count and chain_ok in the struct and in the JSON alike, the one member
    // that the single export's answer lacks.
    uint64_t day_count = 0;
    bool chain_ok = false;
    std::string dest_path;
    bool operator==(const AuditBatchExportResult&) const = default;
};
constexpr auto json_record(json::tag<AuditBatchExportResult>) {
    using R = AuditBatchExportResult;
    return json::record<R>("AuditBatchExportResult", json::required("bytes_written", &R::bytes_written),
                           json::required("entry_count", &R::entry_count), json::required("day_count", &R::day_count),
                           json::required("chain_ok", &R::chain_ok), json::required("dest_path", &R::dest_path));
}

// export_vault_zip.
struct VaultZipExportResult {
    uint64_t bytes_written = 0;
    // The two vaults are counted apart and no total is kept: 3 and 4 entries are reported as such,
    // not as 7.
    uint64_t vault_a_entries = 0;
    uint64_t vault_b_entries = 0;
    uint64_t day_count = 0;
    std::string dest_path;
    // Can be computed only once the last byte of the archive is written, and cannot be stored
    // inside it, since adding it would change the bytes it covers.
    std::string manifest_sha256;  // of the whole archive as written
    bool operator==(const VaultZipExportResult&) const = default;
};
constexpr auto json_record(json::tag<VaultZipExportResult>) {
    using R = VaultZipExportResult;
    return json::record<R>("VaultZipExportResult", json::required("bytes_written", &R::bytes_written),
                           json::required("vault_a_entries", &R::vault_a_entries),
                           json::required("vault_b_entries", &R::vault_b_entries),
                           json::required("day_count", &R::day_count), json::required("dest_path", &R::dest_path),
                           json::required("manifest_sha256", &R::manifest_sha256));
}

}  // namespace ormalux::records
